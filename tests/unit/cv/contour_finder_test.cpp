#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ofLog.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"
#include "support/cv_fixtures.h"

namespace {
constexpr int kWidth = 640;
constexpr int kHeight = 480;

class ContourFinderTest : public testing::Test {
 protected:
  void SetUp() override {
    ofSetLogLevel(OF_LOG_WARNING);
    pipeline.pass(RgbFrame(kWidth, kHeight));  // learns a black background
  }
  TrackerPipeline pipeline{kWidth, kHeight};
  ofxCvContourFinder& finder = pipeline.contourFinder;
};

// A binary gray image with the given rectangles set to 255.
struct Mask {
  Mask(int w, int h) { image.allocate(w, h); }
  Mask& rect(int x, int y, int w, int h) {
    for (int row = y; row < y + h; ++row)
      for (int col = x; col < x + w; ++col) image.getPixels()[row * image.getWidth() + col] = 255;
    return *this;
  }
  ofxCvGrayscaleImage image;
};
}  // namespace

TEST_F(ContourFinderTest, SquaresOfFiveAndSixPixels) {
  struct Case {
    int x, y, side;
    int blobs;
  };
  // Also at the frame's corners, where the boundary touches the image border.
  const std::vector<Case> cases = {{100, 100, 5, 0}, {100, 100, 6, 1}, {0, 0, 6, 1}, {634, 474, 6, 1}, {0, 0, 5, 0}};
  for (const Case& c : cases) {
    RgbFrame frame(kWidth, kHeight);
    frame.fillRect(c.x, c.y, c.side, c.side, 255, 255, 255);
    ASSERT_EQ(pipeline.pass(frame), c.blobs) << c.side << " at " << c.x << "," << c.y;
    ASSERT_EQ(finder.nBlobs, static_cast<int>(finder.blobs.size()));
    if (c.blobs == 0) continue;
    const ofxCvBlob& blob = finder.blobs[0];
    EXPECT_FLOAT_EQ(blob.area, 25);
    EXPECT_FLOAT_EQ(blob.length, 20);
    EXPECT_FLOAT_EQ(blob.boundingRect.x, c.x);
    EXPECT_FLOAT_EQ(blob.boundingRect.y, c.y);
    EXPECT_FLOAT_EQ(blob.boundingRect.width, 6);
    EXPECT_FLOAT_EQ(blob.boundingRect.height, 6);
    EXPECT_FLOAT_EQ(blob.centroid.x, c.x + 2.5f);
    EXPECT_FLOAT_EQ(blob.centroid.y, c.y + 2.5f);
    EXPECT_FALSE(blob.hole);
    EXPECT_EQ(blob.nPts, 4);
    EXPECT_EQ(blob.nPts, static_cast<int>(blob.pts.size()));
  }
}

TEST_F(ContourFinderTest, RingGivesOuterAndHoleBlobsWithNearlyOneCentroid) {
  RgbFrame frame(kWidth, kHeight);
  frame.fillDisc(300, 200, 60, 255, 255, 255);
  frame.fillDisc(300, 200, 40, 0, 0, 0);
  ASSERT_EQ(pipeline.pass(frame), 2);
  const ofxCvBlob& outer = finder.blobs[0];
  const ofxCvBlob& hole = finder.blobs[1];
  EXPECT_GT(outer.area, hole.area);
  EXPECT_NEAR(outer.area, M_PI * 60 * 60, 300);
  EXPECT_NEAR(hole.area, M_PI * 41 * 41, 300);
  EXPECT_FALSE(outer.hole);
  EXPECT_TRUE(hole.hole);
  for (const ofxCvBlob* blob : {&outer, &hole}) {
    EXPECT_NEAR(blob->centroid.x, 300, 0.5);
    EXPECT_NEAR(blob->centroid.y, 200, 0.5);
  }

  // Without holes only the outer boundary is traced.
  EXPECT_EQ(finder.findContours(pipeline.grayDifference, 20, kWidth * kHeight / 3, 10, false, true), 1);
  EXPECT_FALSE(finder.blobs[0].hole);
  EXPECT_FLOAT_EQ(finder.blobs[0].area, outer.area);
}

TEST_F(ContourFinderTest, KeepsTheTenLargestLargestFirst) {
  RgbFrame frame(kWidth, kHeight);
  // Twelve squares of sides 7..18, shuffled over a grid so that place does not give the order.
  const int sides[12] = {11, 7, 16, 9, 18, 13, 8, 15, 10, 17, 12, 14};
  for (int i = 0; i < 12; ++i)
    frame.fillRect(20 + (i % 4) * 150, 20 + (i / 4) * 150, sides[i], sides[i], 200, 200, 200);
  ASSERT_EQ(pipeline.pass(frame), 10);
  for (int i = 0; i < 10; ++i) {
    int side = 18 - i;
    EXPECT_FLOAT_EQ(finder.blobs[i].area, (side - 1) * (side - 1)) << "blob " << i;
    EXPECT_FLOAT_EQ(finder.blobs[i].boundingRect.width, side) << "blob " << i;
  }
}

TEST_F(ContourFinderTest, AreaBoundsAreStrict) {
  // The largest allowed area is w * h / 3 = 102400 = 320 * 320: a 321 x 321 square has exactly that.
  struct Case {
    int w, h;
    int blobs;
  };
  const std::vector<Case> cases = {{321, 321, 0}, {320, 321, 1}, {400, 400, 0}};
  for (const Case& c : cases) {
    RgbFrame frame(kWidth, kHeight);
    frame.fillRect(50, 50, c.w, c.h, 255, 255, 255);
    EXPECT_EQ(pipeline.pass(frame), c.blobs) << c.w << " x " << c.h;
  }

  // Minimum 20 is exclusive too: a 5 x 6 rectangle has area 20, a 6 x 5 plus one corner pixel more.
  Mask mask(64, 48);
  mask.rect(2, 2, 5, 6);
  EXPECT_EQ(finder.findContours(mask.image, 20, 1000, 10, true, true), 0);
  EXPECT_EQ(finder.findContours(mask.image, 19, 1000, 10, true, true), 1);
  EXPECT_EQ(finder.findContours(mask.image, 19, 20, 10, true, true), 0);
  EXPECT_EQ(finder.findContours(mask.image, 19, 1000, 0, true, true), 0);
}

TEST_F(ContourFinderTest, CentroidOfAnAsymmetricShapeComesFromItsArea) {
  // An L: a 60 x 10 bar with a 10 x 30 leg under its left end. The contour runs through the
  // boundary pixel centres and cuts the inner corner diagonally (the boundary is 8-connected).
  RgbFrame frame(kWidth, kHeight);
  frame.fillRect(100, 100, 60, 10, 255, 255, 255);
  frame.fillRect(100, 110, 10, 20, 255, 255, 255);
  ASSERT_EQ(pipeline.pass(frame), 1);
  const ofxCvBlob& blob = finder.blobs[0];
  std::vector<std::pair<float, float>> corners;
  for (const ofPoint& p : blob.pts) corners.emplace_back(p.x, p.y);
  std::sort(corners.begin(), corners.end());
  const std::vector<std::pair<float, float>> expected = {{100, 100}, {100, 129}, {109, 110}, {109, 129},
                                                         {110, 109}, {159, 100}, {159, 109}};
  EXPECT_EQ(corners, expected);
  // 59 x 9 + 9 x 20 + the half pixel of the cut corner.
  EXPECT_FLOAT_EQ(blob.area, 711.5f);
  EXPECT_NEAR(blob.centroid.x, 123.1612, 1e-3);  // the bounding box centre would be 129.5
  EXPECT_NEAR(blob.centroid.y, 108.1717, 1e-3);  // and 114.5
  EXPECT_FLOAT_EQ(blob.boundingRect.width, 60);
  EXPECT_FLOAT_EQ(blob.boundingRect.height, 30);
}

TEST_F(ContourFinderTest, ThresholdDecidesWhatCounts) {
  // The server starts at 80 gray levels: a difference of 81 counts, one of 80 does not.
  for (int level : {80, 81}) {
    RgbFrame gray(kWidth, kHeight);
    gray.fillRect(200, 200, 20, 20, level, level, level);
    EXPECT_EQ(pipeline.pass(gray), level - 80) << "a difference of " << level << " at the start threshold";
  }
  RgbFrame frame(kWidth, kHeight);
  frame.fillRect(200, 200, 20, 20, 90, 90, 90);  // a difference of 90 gray levels
  struct Case {
    int threshold;
    int blobs;
  };
  for (const Case& c : std::vector<Case>{{80, 1}, {89, 1}, {90, 0}, {255, 0}, {1000, 0}}) {
    pipeline.threshold = c.threshold;
    EXPECT_EQ(pipeline.pass(frame), c.blobs) << "threshold " << c.threshold;
  }
  // Below zero every pixel counts: the whole frame is one region, too large to report.
  pipeline.threshold = -1;
  EXPECT_EQ(pipeline.pass(frame), 0);
  const unsigned char* diff = pipeline.grayDifference.getPixels();
  EXPECT_TRUE(std::all_of(diff, diff + kWidth * kHeight, [](unsigned char v) { return v == 255; }));
}

TEST_F(ContourFinderTest, ApproximationKeepsOnlyTheCornersOfStraightRuns) {
  Mask mask(32, 32);
  mask.rect(10, 10, 6, 6);
  ASSERT_EQ(finder.findContours(mask.image, 0, 1000, 10, true, true), 1);
  EXPECT_EQ(finder.blobs[0].nPts, 4);
  ASSERT_EQ(finder.findContours(mask.image, 0, 1000, 10, true, false), 1);
  EXPECT_EQ(finder.blobs[0].nPts, 20);  // every boundary pixel of a 6 x 6 square
  EXPECT_FLOAT_EQ(finder.blobs[0].area, 25);
}

TEST_F(ContourFinderTest, InputStaysUnchangedAndOldBlobsAreDropped) {
  Mask mask(64, 48);
  mask.rect(5, 5, 10, 10).rect(30, 20, 20, 15);
  mask.image.getPixels()[40 * 64 + 60] = 17;  // a lone non-binary pixel
  std::vector<unsigned char> before(mask.image.getPixels(), mask.image.getPixels() + 64 * 48);
  ASSERT_EQ(finder.findContours(mask.image, -1, 10000, 10, true, false), 3);
  std::vector<unsigned char> after(mask.image.getPixels(), mask.image.getPixels() + 64 * 48);
  EXPECT_EQ(before, after);

  Mask empty(64, 48);
  EXPECT_EQ(finder.findContours(empty.image, 0, 10000, 10, true, true), 0);
  EXPECT_EQ(finder.nBlobs, 0);
  EXPECT_TRUE(finder.blobs.empty());
}

TEST_F(ContourFinderTest, DegenerateContoursGetTheirPixelCentreAsCentroid) {
  Mask mask(32, 32);
  mask.rect(4, 7, 9, 1).rect(20, 20, 1, 1);
  ASSERT_EQ(finder.findContours(mask.image, -1, 1000, 10, true, true), 2);
  for (const ofxCvBlob& blob : finder.blobs) {
    EXPECT_FLOAT_EQ(blob.area, 0);
    EXPECT_FALSE(std::isnan(blob.centroid.x));
    if (blob.boundingRect.width == 9) {
      EXPECT_FLOAT_EQ(blob.centroid.x, 8);
      EXPECT_FLOAT_EQ(blob.centroid.y, 7);
    } else {
      EXPECT_FLOAT_EQ(blob.centroid.x, 20);
      EXPECT_FLOAT_EQ(blob.centroid.y, 20);
    }
  }
}

TEST_F(ContourFinderTest, UnallocatedInputLogsAndLeavesNoBlobs) {
  RgbFrame frame(kWidth, kHeight);
  frame.fillRect(10, 10, 30, 30, 255, 255, 255);
  ASSERT_EQ(pipeline.pass(frame), 1);
  ofxCvGrayscaleImage never;
  int found = -1;
  std::string log = captureLog([&] { found = finder.findContours(never, 20, 1000, 10, true, true); });
  EXPECT_EQ(found, 0);
  EXPECT_EQ(finder.nBlobs, 0);
  EXPECT_TRUE(finder.blobs.empty());
  EXPECT_NE(log.find("[error] in findContours"), std::string::npos) << log;
}

// A colour image that never received a frame is black, like the learned black background:
// the pass runs and finds nothing.
TEST(TrackerPipelineTest, NeverFilledImagesHoldBlack) {
  TrackerPipeline pipeline(64, 48);
  RgbFrame wrongSize(32, 24);
  wrongSize.fillRect(0, 0, 32, 24, 255, 255, 255);
  std::string log = captureLog([&] { EXPECT_EQ(pipeline.pass(wrongSize), 0); });
  EXPECT_EQ(log, "[error] in setFromPixels, size mismatch\n");
  const unsigned char* bg = pipeline.grayBackground.getPixels();
  EXPECT_TRUE(std::all_of(bg, bg + 64 * 48, [](unsigned char v) { return v == 0; }));
}
