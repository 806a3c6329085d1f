/*
 * Draws ofImage pictures into a GL window and reads the window's pixels back to check placement,
 * size, mirroring, gray loading, alpha blending, the texture switch, clearing, failed loads,
 * copies and banded uploads of large pictures. Each test starts from a dark gray window with
 * blending off, a white tint, and a data folder in a temporary directory holding q.png, a quadW ×
 * quadH picture whose quadrants are red, green, blue and white. Checks go through near, which
 * compares only the colour channels, and nothingDrawn, which samples the window for anything but
 * the background.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ofGraphics.h"
#include "ofImage.h"
#include "ofUtils.h"
#include "support/image_test_support.h"

namespace {

const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};
const Rgba background{40, 40, 40, 255};

// Alpha is ignored; each colour channel may differ by up to tolerance, 2 by default.
bool near(Rgba a, Rgba b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string show(Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#define EXPECT_PIXEL(x, y, colour) \
  EXPECT_TRUE(near(readPixel(x, y), colour)) << "at " << (x) << "," << (y) << ": " << show(readPixel(x, y))

class ImageDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureGlWindow();
    ofDisableAlphaBlending();
    ofSetColor(255, 255, 255);
    clearWindow(background.r, background.g, background.b);
    ofSetDataPathRoot(dir.path());
    writeQuadrants(dir.file("q.png"), FIF_PNG);
  }
  // Samples every third pixel along both axes and stops at the first one that is not the
  // background.
  bool nothingDrawn() {
    for (int y = 0; y < windowSize; y += 3)
      for (int x = 0; x < windowSize; x += 3)
        if (!near(readPixel(x, y), background)) return false;
    return true;
  }
  // A 4 x 4 picture of one colour, written as a PNG (with alpha when a < 255).
  void writeSolid(const std::string& name, Rgba c) {
    // 32 bits only for translucent colours, so opaque ones are saved without an alpha channel.
    FIBITMAP* d = FreeImage_Allocate(4, 4, c.a < 255 ? 32 : 24);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) setPixel(d, x, y, c);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, d, dir.file(name).c_str(), 0));
    FreeImage_Unload(d);
  }
  TempDir dir;
};

TEST_F(ImageDraw, NaturalSizeAtAPlace) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  // Probes sit one pixel inside each corner of the drawn area and one pixel outside each edge,
  // checking both position and natural size.
  img.draw(10, 20);
  EXPECT_PIXEL(11, 21, red);
  EXPECT_PIXEL(10 + quadW - 2, 21, green);
  EXPECT_PIXEL(11, 20 + quadH - 2, blue);
  EXPECT_PIXEL(10 + quadW - 2, 20 + quadH - 2, white);
  EXPECT_PIXEL(9, 21, background);
  EXPECT_PIXEL(10 + quadW, 21, background);
  EXPECT_PIXEL(11, 19, background);
  EXPECT_PIXEL(11, 20 + quadH, background);
}

TEST_F(ImageDraw, GrayImagesDrawGray) {
  FIBITMAP* d = FreeImage_Allocate(4, 4, 8);
  RGBQUAD* pal = FreeImage_GetPalette(d);
  // The palette maps index i to gray i, so the index 90 written below shows as gray 90.
  for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) setPixel(d, x, y, {90, 0, 0, 0});
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, d, dir.file("gray.png").c_str(), 0));
  FreeImage_Unload(d);
  ofImage img;
  ASSERT_TRUE(img.loadImage("gray.png"));
  img.draw(0, 0);
  EXPECT_PIXEL(1, 1, (Rgba{90, 90, 90, 255}));
}

// Sizes go to GL as given: 0 draws nothing, a negative width mirrors to the left of x.
TEST_F(ImageDraw, GivenSizeIsPassedThrough) {
  struct Case {
    float x, w, h;
    int probeLeft, probeRight;  // x of a pixel in the left and the right half of what is drawn
    Rgba left, right;
  } cases[] = {
      {0, 32, 24, 2, 30, red, green},
      {40, -32, 24, 10, 38, green, red},
  };
  // The mirrored case spans columns 8 to 40, so the probe at 10 sees the picture's right half
  // (green) and 38 its left (red); row 21 lies in the lower half of the 24 drawn rows, blue
  // unmirrored and white mirrored, and row 25 lies below the drawing.
  for (const auto& c : cases) {
    clearWindow(background.r, background.g, background.b);
    ofImage img;
    ASSERT_TRUE(img.loadImage("q.png"));
    img.draw(c.x, 0, c.w, c.h);
    EXPECT_PIXEL(c.probeLeft, 2, c.left);
    EXPECT_PIXEL(c.probeRight, 2, c.right);
    EXPECT_PIXEL(c.probeLeft, 21, c.w > 0 ? blue : white);
    EXPECT_PIXEL(c.probeLeft, 25, background);
  }
  // Zero width, zero height, and both.
  for (auto size : {std::pair<float, float>{0, 24}, {32, 0}, {0, 0}}) {
    clearWindow(background.r, background.g, background.b);
    ofImage img;
    ASSERT_TRUE(img.loadImage("q.png"));
    img.draw(5, 5, size.first, size.second);
    EXPECT_TRUE(nothingDrawn()) << size.first << " x " << size.second;
  }
}

TEST_F(ImageDraw, HalfTransparentPngBlendsOnlyWithAlphaBlending) {
  // A blue background makes the blend measurable.
  clearWindow(0, 0, 255);
  writeSolid("half.png", {255, 0, 0, 128});
  ofImage img;
  ASSERT_TRUE(img.loadImage("half.png"));
  ASSERT_EQ(img.getImageType(), OF_IMAGE_COLOR_ALPHA);
  ofEnableAlphaBlending();
  img.draw(0, 0);
  ofDisableAlphaBlending();
  img.draw(10, 0);
  // Blending red at alpha 128 over blue gives 255 × 128/255 ≈ 128 red and 255 × 127/255 = 127
  // blue, checked within 3; the second draw, without blending, replaces the background with plain
  // red.
  EXPECT_TRUE(near(readPixel(1, 1), {128, 0, 127, 255}, 3)) << show(readPixel(1, 1));
  EXPECT_PIXEL(11, 1, red);
}

TEST_F(ImageDraw, TextureUseOffHidesAndOnShowsAgain) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  img.draw(0, 0);
  img.setUseTexture(false);
  EXPECT_FALSE(img.isUsingTexture());
  clearWindow(background.r, background.g, background.b);
  img.draw(0, 0);
  // With the texture off neither the natural nor the given size draws anything.
  img.draw(0, 0, 20, 20);
  EXPECT_TRUE(nothingDrawn());
  EXPECT_EQ(img.getWidth(), quadW);  // the picture itself is kept

  img.setUseTexture(true);
  img.draw(0, 0);
  EXPECT_PIXEL(1, 1, red);
  EXPECT_PIXEL(quadW - 2, 1, green);
}

TEST_F(ImageDraw, LoadedWhileTextureUseOffShowsOnceSwitchedOn) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  img.draw(0, 0);
  img.setUseTexture(false);
  writeSolid("green.png", green);
  // Loading a new picture while the texture is off keeps the earlier draw's texture from showing.
  ASSERT_TRUE(img.loadImage("green.png"));
  EXPECT_FALSE(img.isUsingTexture());  // loading keeps the switch
  clearWindow(background.r, background.g, background.b);
  img.draw(0, 0);
  EXPECT_TRUE(nothingDrawn());
  img.setUseTexture(true);
  img.draw(0, 0);
  EXPECT_PIXEL(1, 1, green);
}

TEST_F(ImageDraw, ClearEmptiesAndSwitchesTextureUseOn) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  img.draw(0, 0);
  img.setUseTexture(false);
  // Clearing happens after the texture was switched off, and must switch it back on.
  img.clear();
  EXPECT_EQ(img.getWidth(), 0);
  EXPECT_EQ(img.getHeight(), 0);
  EXPECT_EQ(img.getPixels(), nullptr);
  EXPECT_TRUE(img.isUsingTexture());
  clearWindow(background.r, background.g, background.b);
  img.draw(0, 0);
  img.draw(0, 0, 30, 30);
  EXPECT_TRUE(nothingDrawn());

  ASSERT_TRUE(img.loadImage("q.png"));  // the next picture shows without switching anything
  img.draw(0, 0);
  EXPECT_PIXEL(1, 1, red);
}

TEST_F(ImageDraw, FailedLoadHidesTheEarlierPicture) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  img.draw(0, 0);
  EXPECT_FALSE(img.loadImage("missing.png"));
  clearWindow(background.r, background.g, background.b);
  img.draw(0, 0);
  EXPECT_TRUE(nothingDrawn());
}

TEST_F(ImageDraw, CopiesAreIndependent) {
  writeSolid("green.png", green);
  auto original = std::make_unique<ofImage>();
  ASSERT_TRUE(original->loadImage("q.png"));
  original->draw(0, 0);  // the source has a texture of its own by now
  ofImage copy(*original);
  ofImage assigned;
  assigned = *original;
  // The copy has its own pixel buffer.
  EXPECT_NE(copy.getPixels(), original->getPixels());

  // The original is reloaded and drawn so its texture changes, then destroyed; both copies must
  // still show the quadrants.
  ASSERT_TRUE(original->loadImage("green.png"));
  original->draw(40, 40);
  original.reset();  // frees its pixels and texture

  clearWindow(background.r, background.g, background.b);
  copy.draw(0, 0);
  assigned.draw(0, 32);
  EXPECT_PIXEL(1, 1, red);
  EXPECT_PIXEL(quadW - 2, 1, green);
  EXPECT_PIXEL(1, 33, red);

  // Clearing one copy must not affect the other.
  assigned.clear();
  clearWindow(background.r, background.g, background.b);
  copy.draw(0, 0);
  EXPECT_PIXEL(1, 1, red);
}

TEST_F(ImageDraw, CopyKeepsTextureUseOff) {
  ofImage img;
  ASSERT_TRUE(img.loadImage("q.png"));
  img.setUseTexture(false);
  // Copy construction carries the texture switch along.
  ofImage copy(img);
  EXPECT_FALSE(copy.isUsingTexture());
  copy.draw(0, 0);
  EXPECT_TRUE(nothingDrawn());
  copy.setUseTexture(true);
  copy.draw(0, 0);
  EXPECT_PIXEL(1, 1, red);
}

}  // namespace

namespace {
// A picture too large for one frame's upload goes up a band of rows per draw and is drawn once
// it is whole; every band lands in its place.
TEST_F(ImageDraw, LargePictureGoesUpInBandsAndShowsWhole) {
  // 1000 × 2100 × 3 = 6,300,000 bytes.
  const int w = 1000, h = 2100;  // about 6 MB: more than one band
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Rows 0–699 are red, 700–1399 green and 1400–2099 blue.
      p[0] = y < h / 3 ? 255 : 0;
      p[1] = y >= h / 3 && y < 2 * h / 3 ? 255 : 0;
      p[2] = y >= 2 * h / 3 ? 255 : 0;
    }
  }
  ofImage img;
  img.setFromPixels(rgb.data(), w, h, OF_IMAGE_COLOR);
  int draws = 0;
  // Draws stop as soon as anything shows, at most 10 times; more than one draw proves the first
  // showed nothing while bands were still going up.
  while (nothingDrawn() && draws < 10) {
    img.draw(0, 0, windowSize, windowSize);
    ++draws;
  }
  EXPECT_GT(draws, 1);
  EXPECT_LT(draws, 10);
  // The picture is stretched over the whole window, so probes at top, middle and bottom fall in
  // the red, green and blue thirds.
  EXPECT_PIXEL(windowSize / 2, 1, red);
  EXPECT_PIXEL(windowSize / 2, windowSize / 2, green);
  EXPECT_PIXEL(windowSize / 2, windowSize - 2, blue);
}
}  // namespace
