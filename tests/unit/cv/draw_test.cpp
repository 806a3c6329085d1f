#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gl_test_window.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"
#include "support/cv_fixtures.h"

namespace {
constexpr int kWinW = 320;
constexpr int kWinH = 240;

using Rgb = std::array<int, 3>;
const Rgb kBlack = {0, 0, 0};
const Rgb kBox = {221, 0, 204};
const Rgb kContour = {0, 255, 255};

class CvDrawTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { openTestWindow("cv draw test", kWinW, kWinH); }

  void SetUp() override {
    ofSetLogLevel(OF_LOG_WARNING);
    ofSetupScreen(kWinW, kWinH);
    ofDisableAlphaBlending();
    ofFill();
    ofSetColor(255, 255, 255);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Reads the back buffer; y counts from the top.
  void grab() {
    glFinish();
    frame.assign(kWinW * kWinH * 3, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWinW, kWinH, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
  }
  Rgb at(int x, int y) const {
    const unsigned char* p = &frame[((kWinH - 1 - y) * kWinW + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Thin lines may land one pixel either side of where a pixel-exact rasteriser puts them.
  bool near(int x, int y, const Rgb& color) const {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (at(x + dx, y + dy) == color) return true;
    return false;
  }
  bool allBlack() const {
    for (unsigned char v : frame)
      if (v != 0) return false;
    return true;
  }

  std::vector<unsigned char> frame;
};

// A binary gray image with the given rectangles set to 255.
void paint(ofxCvGrayscaleImage& image, int x, int y, int w, int h) {
  for (int row = y; row < y + h; ++row)
    for (int col = x; col < x + w; ++col) image.getPixels()[row * image.getWidth() + col] = 255;
}
}  // namespace

TEST_F(CvDrawTest, OutlinesAtTheSearchedSizeAndStyleRestored) {
  // An L: box 40,30 60 x 30; the contour starts at the top-left corner and ends at the top-right
  // one, so the top edge of the box is covered by the contour only if it were closed.
  ofxCvGrayscaleImage mask;
  mask.allocate(kWinW, kWinH);
  paint(mask, 40, 30, 60, 10);
  paint(mask, 40, 40, 10, 20);
  ofxCvContourFinder finder;
  ASSERT_EQ(finder.findContours(mask, 20, kWinW * kWinH / 3, 10, true, true), 1);

  ofSetColor(10, 200, 30);
  finder.draw(0, 0);
  ofRect(200, 150, 20, 20);  // filled, in the colour set before the outlines
  grab();

  struct Probe {
    int x, y;
    Rgb color;
    const char* what;
  };
  const std::vector<Probe> probes = {
      {99, 59, kBox, "box bottom-right corner"},
      {70, 59, kBox, "box bottom edge"},
      {99, 50, kBox, "box right edge below the bar"},
      {70, 30, kBox, "top edge: the contour is not closed"},
      {75, 39, kContour, "contour along the bar's underside"},
      {49, 50, kContour, "contour along the leg's inner side"},
      {40, 45, kContour, "contour on the box's left edge"},
      {70, 35, kBlack, "inside the bar: not filled"},
      {80, 50, kBlack, "inside the box, outside the L"},
      {150, 100, kBlack, "elsewhere"},
      {210, 160, Rgb{10, 200, 30}, "drawn after: colour and fill restored"},
  };
  for (const Probe& p : probes) {
    Rgb got = at(p.x, p.y);
    EXPECT_EQ(got, p.color) << p.what << " at " << p.x << "," << p.y << ": " << got[0] << "," << got[1] << ","
                            << got[2];
  }
}

TEST_F(CvDrawTest, OutlinesArePlacedAndScaled) {
  // A disc of radius 10 at 40, 30 searched in 80 x 60, drawn at 20, 10 twice as large.
  ofxCvGrayscaleImage mask;
  mask.allocate(80, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x)
      if ((x - 40) * (x - 40) + (y - 30) * (y - 30) <= 100) mask.getPixels()[y * 80 + x] = 255;
  ofxCvContourFinder finder;
  ASSERT_EQ(finder.findContours(mask, 20, 1000, 10, true, true), 1);
  ASSERT_FLOAT_EQ(finder.blobs[0].boundingRect.x, 30);
  ASSERT_FLOAT_EQ(finder.blobs[0].boundingRect.width, 21);

  finder.draw(20, 10, 160, 120);
  grab();
  // Box 30,20 21 x 21 becomes 80,50 42 x 42.
  // Probed near the corners, where the round contour is far from the box.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{80, 50}, {118, 50}, {121, 54}, {84, 91}, {80, 87}})
    EXPECT_EQ(at(x, y), kBox) << "box edge " << x << "," << y;
  EXPECT_EQ(at(79, 49), kBlack);
  EXPECT_EQ(at(122, 92), kBlack);
  // The disc's leftmost and lowest boundary pixels (30, 30) and (40, 40) land at 81, 71 and 101, 91.
  EXPECT_TRUE(near(81, 71, kContour));
  EXPECT_TRUE(near(101, 91, kContour));
  EXPECT_EQ(at(101, 71), kBlack);  // the centre
}

TEST_F(CvDrawTest, NothingIsDrawnWithoutBlobs) {
  ofxCvContourFinder fresh;
  fresh.draw(0, 0, kWinW, kWinH);
  fresh.draw(0, 0);

  ofxCvGrayscaleImage empty;
  empty.allocate(64, 48);
  ofxCvContourFinder searched;
  EXPECT_EQ(searched.findContours(empty, 20, 1000, 10, true, true), 0);
  searched.draw(0, 0);
  grab();
  EXPECT_TRUE(allBlack());
}

TEST_F(CvDrawTest, ImagesDrawTheirPixels) {
  ofxCvGrayscaleImage gray;
  gray.allocate(4, 2);
  const unsigned char grayPx[8] = {0, 50, 100, 150, 200, 250, 255, 10};
  gray.setFromPixels(grayPx, 4, 2);

  ofxCvColorImage color;
  color.allocate(3, 1);
  const unsigned char colorPx[9] = {255, 0, 0, 0, 255, 0, 10, 20, 30};
  color.setFromPixels(colorPx, 3, 1);

  ofxCvColorImage solid;
  solid.allocate(5, 5);
  std::vector<unsigned char> solidPx(5 * 5 * 3, 0);
  for (size_t i = 2; i < solidPx.size(); i += 3) solidPx[i] = 255;
  solid.setFromPixels(solidPx.data(), 5, 5);

  gray.draw(10, 20);
  color.draw(10, 40);
  solid.draw(100, 100, 40, 30);
  grab();

  for (int i = 0; i < 8; ++i) {
    int v = grayPx[i];
    EXPECT_EQ(at(10 + i % 4, 20 + i / 4), (Rgb{v, v, v})) << "gray pixel " << i;
  }
  EXPECT_EQ(at(10, 40), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(11, 40), (Rgb{0, 255, 0}));
  EXPECT_EQ(at(12, 40), (Rgb{10, 20, 30}));
  for (auto [x, y] : std::vector<std::pair<int, int>>{{100, 100}, {139, 100}, {100, 129}, {139, 129}})
    EXPECT_EQ(at(x, y), (Rgb{0, 0, 255})) << x << "," << y;
  EXPECT_EQ(at(140, 115), kBlack);
  EXPECT_EQ(at(120, 130), kBlack);

  // Pixels changed after a draw show on the next draw.
  gray.getPixels()[0] = 77;
  gray.draw(10, 20);
  grab();
  EXPECT_EQ(at(10, 20), (Rgb{77, 77, 77}));
}

TEST_F(CvDrawTest, UnallocatedImageDrawsNothing) {
  ofxCvGrayscaleImage never;
  std::string log = captureLog([&] { never.draw(0, 0, 50, 50); });
  EXPECT_NE(log.find("[error]"), std::string::npos);
  grab();
  EXPECT_TRUE(allBlack());
}
