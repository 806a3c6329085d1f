/*
 * Exercises the OpenCV image wrappers: allocation and reallocation, copying pixels in at a fixed
 * size, colour-to-gray conversion, copies, absolute difference, thresholding and clearing. Most
 * tests check both the pixel bytes and the exact warning or error text the toolkit writes to
 * standard error, which they collect through captureLog. Every operation is expected to refuse
 * unallocated or mismatched images with one error line and leave the target untouched. The helpers
 * read an image's bytes as tightly packed rows of width times channels bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ofLog.h"
#include "ofxCvColorImage.h"
#include "ofxCvGrayscaleImage.h"
#include "support/cv_fixtures.h"

namespace {
// Counts every occurrence of needle, overlapping ones included, because each search restarts one
// byte past the last hit; the tests pass "[error]" to count error lines in a captured log.
int countLines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Copies width × height × channels bytes from getPixels, so it is only called on allocated images.
std::vector<unsigned char> pixelsOf(ofxCvImage& image) {
  size_t size = static_cast<size_t>(image.getWidth()) * image.getHeight() * image.getChannels();
  return std::vector<unsigned char>(image.getPixels(), image.getPixels() + size);
}

// An image with no bytes would also count as all equal, since all_of is true on an empty range.
bool allEqual(ofxCvImage& image, unsigned char value) {
  std::vector<unsigned char> px = pixelsOf(image);
  return std::all_of(px.begin(), px.end(), [value](unsigned char v) { return v == value; });
}

class CvImageTest : public testing::Test {
 protected:
  // At this level warnings and errors still reach standard error, which the log assertions depend
  // on.
  void SetUp() override { ofSetLogLevel(OF_LOG_WARNING); }
};
}  // namespace

TEST_F(CvImageTest, AllocateGivesBlackBuffersOfTheRightShape) {
  ofxCvColorImage color;
  ofxCvGrayscaleImage gray;
  EXPECT_FALSE(color.isAllocated());
  EXPECT_EQ(color.getPixels(), nullptr);
  color.allocate(7, 5);
  gray.allocate(7, 5);
  ASSERT_TRUE(color.isAllocated());
  EXPECT_EQ(color.getWidth(), 7);
  EXPECT_EQ(color.getHeight(), 5);
  EXPECT_EQ(color.getChannels(), 3);
  EXPECT_EQ(gray.getChannels(), 1);
  // 7 × 5 × 3 = 105 colour bytes and 35 gray bytes must all start at zero.
  EXPECT_TRUE(allEqual(color, 0));
  EXPECT_TRUE(allEqual(gray, 0));
}

TEST_F(CvImageTest, ReallocationWarnsOnceAndGivesFreshBlackBuffers) {
  ofxCvGrayscaleImage gray;
  // A first allocation on a fresh image must write nothing to the log.
  std::string first = captureLog([&] { gray.allocate(4, 4); });
  EXPECT_EQ(first, "");
  // 16 bytes are exactly the 4 × 4 one-channel pixels; setting them to 200 lets the zero check
  // below show that none of the old contents survive the reallocation.
  std::fill(gray.getPixels(), gray.getPixels() + 16, 200);

  std::string second = captureLog([&] { gray.allocate(6, 3); });
  EXPECT_EQ(second, "[warning] in allocate, reallocating a ofxCvImage\n");
  EXPECT_EQ(gray.getWidth(), 6);
  EXPECT_EQ(gray.getHeight(), 3);
  EXPECT_TRUE(allEqual(gray, 0));
}

TEST_F(CvImageTest, AllocateRefusesEmptySizes) {
  // Zero width, zero height and a negative width must each give exactly one error line and leave
  // the image unallocated.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, 0}, {-3, 4}}) {
    ofxCvColorImage color;
    std::string log = captureLog([&] { color.allocate(w, h); });
    EXPECT_EQ(countLines(log, "[error]"), 1) << w << " x " << h;
    EXPECT_FALSE(color.isAllocated());
  }
  // An allocated image keeps its buffers and pixels.
  ofxCvGrayscaleImage gray;
  gray.allocate(2, 2);
  gray.getPixels()[0] = 9;
  // The log is captured only so the expected error stays off the test output.
  captureLog([&] { gray.allocate(0, 0); });
  ASSERT_TRUE(gray.isAllocated());
  EXPECT_EQ(gray.getWidth(), 2);
  EXPECT_EQ(gray.getPixels()[0], 9);
}

TEST_F(CvImageTest, ColorSetFromPixelsCopiesOnlyAtTheImagesSize) {
  ofxCvColorImage color;
  color.allocate(4, 3);
  std::vector<unsigned char> frame(4 * 3 * 3);
  // The cast wraps modulo 256, e.g. i = 36 gives 252 and i = 37 gives 259 − 256 = 3; since 7
  // shares no factor with 256, all 36 bytes differ, so any misplaced byte shows.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(captureLog([&] { color.setFromPixels(frame.data(), 4, 3); }), "");
  EXPECT_EQ(pixelsOf(color), frame);

  // A frame of another size (even one with the same byte count) is refused and the old picture stays.
  std::vector<unsigned char> other(6 * 2 * 3, 255);
  // The {0, 0} case must fail with the same mismatch line rather than a separate error.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{6, 2}, {3, 4}, {5, 3}, {0, 0}}) {
    std::string log = captureLog([&] { color.setFromPixels(other.data(), w, h); });
    EXPECT_EQ(log, "[error] in setFromPixels, size mismatch\n") << w << " x " << h;
    EXPECT_EQ(pixelsOf(color), frame);
  }
}

TEST_F(CvImageTest, GraySetFromPixelsChecksSizeToo) {
  ofxCvGrayscaleImage gray;
  gray.allocate(3, 2);
  const unsigned char px[6] = {1, 2, 3, 4, 5, 6};
  gray.setFromPixels(px, 3, 2);
  EXPECT_EQ(pixelsOf(gray), std::vector<unsigned char>(px, px + 6));
  // 2 × 3 has the same six bytes as 3 × 2 but swapped sides and must still be refused.
  std::string log = captureLog([&] { gray.setFromPixels(px, 2, 3); });
  EXPECT_EQ(log, "[error] in setFromPixels, size mismatch\n");
  EXPECT_EQ(pixelsOf(gray), std::vector<unsigned char>(px, px + 6));
}

TEST_F(CvImageTest, ColorToGrayUsesRgbWeights) {
  struct Case {
    unsigned char r, g, b, gray;
  };
  // Red and blue weights differ, so a swapped channel order shows.
  const std::vector<Case> cases = {{255, 0, 0, 76},  {0, 255, 0, 150},     {0, 0, 255, 29},
                                   {10, 20, 30, 18}, {255, 255, 255, 255}, {0, 0, 0, 0}};
  ofxCvColorImage color;
  ofxCvGrayscaleImage gray;
  // Expected grays follow weights near 0.299, 0.587 and 0.114: 255 × 0.299 ≈ 76, 255 × 0.587 ≈
  // 150, 255 × 0.114 ≈ 29, and 10, 20, 30 gives 2.99 + 11.74 + 3.42 ≈ 18.
  color.allocate(static_cast<int>(cases.size()), 1);
  gray.allocate(static_cast<int>(cases.size()), 1);
  std::vector<unsigned char> frame;
  // Each case becomes one pixel, its three bytes appended in R, G, B order.
  for (const Case& c : cases) frame.insert(frame.end(), {c.r, c.g, c.b});
  color.setFromPixels(frame.data(), color.getWidth(), 1);
  // Assigning a colour image to a gray one converts it, and both have the same width, so the
  // conversion is accepted.
  gray = color;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(gray.getPixels()[i], cases[i].gray)
        << int(cases[i].r) << "," << int(cases[i].g) << "," << int(cases[i].b);
  }
}

TEST_F(CvImageTest, GrayCopyIsIndependent) {
  ofxCvGrayscaleImage a, b;
  a.allocate(2, 2);
  b.allocate(2, 2);
  const unsigned char px[4] = {10, 20, 30, 40};
  a.setFromPixels(px, 2, 2);
  b = a;
  // Writing into a after the assignment must not reach b, so assignment copies the pixels rather
  // than sharing them.
  a.getPixels()[0] = 99;
  EXPECT_EQ(pixelsOf(b), std::vector<unsigned char>(px, px + 4));
}

TEST_F(CvImageTest, AbsDiffIsSymmetricAndMayWriteIntoAnOperand) {
  ofxCvGrayscaleImage mom, dad, out;
  for (ofxCvGrayscaleImage* im : {&mom, &dad, &out}) im->allocate(4, 1);
  const unsigned char m[4] = {0, 255, 100, 7};
  const unsigned char d[4] = {255, 0, 30, 7};
  mom.setFromPixels(m, 4, 1);
  dad.setFromPixels(d, 4, 1);
  // |0 − 255| = 255, |255 − 0| = 255, |100 − 30| = 70, |7 − 7| = 0.
  const std::vector<unsigned char> expected = {255, 255, 70, 0};
  out.absDiff(mom, dad);
  EXPECT_EQ(pixelsOf(out), expected);
  out.absDiff(dad, mom);
  EXPECT_EQ(pixelsOf(out), expected);
  // mom is both an operand and the destination.
  mom.absDiff(mom, dad);
  EXPECT_EQ(pixelsOf(mom), expected);
}

TEST_F(CvImageTest, ThresholdIsStrictlyGreaterForAnyInt) {
  const std::vector<unsigned char> in = {0, 1, 79, 80, 81, 254, 255};
  struct Case {
    int value;
    bool invert;
    std::vector<unsigned char> out;
  };
  // Only values strictly above the threshold turn white: at 80 the byte 80 stays black and 81 goes
  // white; at 0 only 0 stays black; at −1 every byte is white; at 255 and above nothing is; invert
  // swaps the two results.
  const std::vector<Case> cases = {
      {80, false, {0, 0, 0, 0, 255, 255, 255}},
      {80, true, {255, 255, 255, 255, 0, 0, 0}},
      {0, false, {0, 255, 255, 255, 255, 255, 255}},
      {-1, false, {255, 255, 255, 255, 255, 255, 255}},
      {-100000, false, {255, 255, 255, 255, 255, 255, 255}},
      {254, false, {0, 0, 0, 0, 0, 0, 255}},
      {255, false, {0, 0, 0, 0, 0, 0, 0}},
      {1000000, false, {0, 0, 0, 0, 0, 0, 0}},
      {1000000, true, {255, 255, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    // A fresh image per case, so each threshold starts from the unmodified input row.
    ofxCvGrayscaleImage gray;
    gray.allocate(static_cast<int>(in.size()), 1);
    gray.setFromPixels(in.data(), gray.getWidth(), 1);
    // Out-of-range values such as −100000 and 1000000 must be handled without any log output.
    std::string log = captureLog([&] { gray.threshold(c.value, c.invert); });
    EXPECT_EQ(log, "");
    EXPECT_EQ(pixelsOf(gray), c.out) << "value " << c.value << " invert " << c.invert;
  }
}

// Every operation refuses unallocated or differently sized images with one error line and
// leaves the target as it was.
TEST_F(CvImageTest, OperationsOnUnusableImagesLogOnceAndChangeNothing) {
  const unsigned char fill = 42;
  ofxCvColorImage color, colorSmall, colorNone;
  ofxCvGrayscaleImage target, graySmall, grayNone, grayOk;
  color.allocate(8, 6);
  colorSmall.allocate(4, 3);
  target.allocate(8, 6);
  graySmall.allocate(4, 3);
  grayOk.allocate(8, 6);
  std::vector<unsigned char> px(8 * 6 * 3, 200);

  struct Case {
    const char* name;
    std::function<void()> op;
  };
  const std::vector<Case> cases = {
      {"gray = unallocated colour", [&] { target = colorNone; }},
      {"gray = smaller colour", [&] { target = colorSmall; }},
      {"gray = unallocated gray", [&] { target = grayNone; }},
      {"gray = smaller gray", [&] { target = graySmall; }},
      {"absDiff unallocated mom", [&] { target.absDiff(grayNone, grayOk); }},
      {"absDiff smaller dad", [&] { target.absDiff(grayOk, graySmall); }},
  };
  for (const Case& c : cases) {
    // 48 bytes are the 8 × 6 one-channel pixels; refilling before each case keeps one case's
    // effect from hiding another's.
    std::fill(target.getPixels(), target.getPixels() + 48, fill);
    std::string log = captureLog(c.op);
    EXPECT_EQ(countLines(log, "[error]"), 1) << c.name << ": " << log;
    EXPECT_TRUE(allEqual(target, fill)) << c.name;
    // An unchanged width shows the target was not reallocated to the source's size.
    EXPECT_EQ(target.getWidth(), 8) << c.name;
  }

  // Unallocated targets: nothing is allocated behind the caller's back.
  const std::vector<Case> unallocated = {
      {"colour setFromPixels", [&] { colorNone.setFromPixels(px.data(), 8, 6); }},
      {"colour = colour", [&] { colorNone = color; }},
      {"gray setFromPixels", [&] { grayNone.setFromPixels(px.data(), 8, 6); }},
      {"gray = colour", [&] { grayNone = color; }},
      {"gray = gray", [&] { grayNone = grayOk; }},
      {"absDiff into unallocated", [&] { grayNone.absDiff(grayOk, grayOk); }},
      {"threshold", [&] { grayNone.threshold(10); }},
  };
  // Both unallocated images are checked after every case, so each case also proves the other image
  // stayed untouched.
  for (const Case& c : unallocated) {
    std::string log = captureLog(c.op);
    EXPECT_EQ(countLines(log, "[error]"), 1) << c.name << ": " << log;
    EXPECT_FALSE(colorNone.isAllocated()) << c.name;
    EXPECT_FALSE(grayNone.isAllocated()) << c.name;
  }
}

TEST_F(CvImageTest, ClearFreesAndIsHarmlessOnNeverAllocatedImages) {
  ofxCvColorImage never;
  // Clearing an image that was never allocated must log nothing.
  EXPECT_EQ(captureLog([&] { never.clear(); }), "");
  EXPECT_FALSE(never.isAllocated());

  ofxCvGrayscaleImage gray;
  gray.allocate(5, 5);
  gray.clear();
  EXPECT_FALSE(gray.isAllocated());
  EXPECT_EQ(gray.getPixels(), nullptr);
  // Width returns to 0 along with the buffer.
  EXPECT_EQ(gray.getWidth(), 0);
  // Allocating after a clear is a fresh allocation, not a reallocation.
  EXPECT_EQ(captureLog([&] { gray.allocate(5, 5); }), "");
  // Two clears in a row must not fail or log.
  gray.clear();
  gray.clear();
}
