/*
 * Traces contours in a grayscale image with OpenCV, keeps those whose area falls in a range, and
 * sorts them largest first. The top ones become ofxCvBlob records in blobs. draw overlays their
 * boxes and outlines, scaled from the image size remembered from the last search.
 */
#include "ofxCvContourFinder.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ofGraphics.h"
#include "ofLog.h"
#include "ofxCvGrayscaleImage.h"

namespace {
struct Candidate {
  // Points into the local contours vector of findContours, so each Candidate must become a blob
  // before that vector goes out of scope.
  const std::vector<cv::Point>* points;
  double signedArea;
  double area;
};

ofxCvBlob makeBlob(const Candidate& c) {
  const std::vector<cv::Point>& points = *c.points;
  ofxCvBlob blob;
  blob.area = static_cast<float>(c.area);
  blob.length = static_cast<float>(cv::arcLength(points, true));
  cv::Rect box = cv::boundingRect(points);
  blob.boundingRect = ofRectangle(box.x, box.y, box.width, box.height);
  cv::Moments m = cv::moments(points);
  if (std::fabs(m.m00) > 1e-9) {
    blob.centroid = ofPoint(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
  } else {
    // A contour without area (a line of pixels): the centre of the pixels it covers.
    blob.centroid = ofPoint(box.x + (box.width - 1) / 2.0f, box.y + (box.height - 1) / 2.0f);
  }
  // OpenCV traces outer boundaries and hole boundaries in opposite directions.
  blob.hole = c.signedArea > 0;
  blob.pts.reserve(points.size());
  for (const cv::Point& p : points) blob.pts.emplace_back(p.x, p.y);
  blob.nPts = static_cast<int>(blob.pts.size());
  return blob;
}
}  // namespace

// OpenCV's thread count is process-wide, so this affects every later OpenCV call, not only this
// finder's.
ofxCvContourFinder::ofxCvContourFinder() { cv::setNumThreads(1); }

ofxCvContourFinder::~ofxCvContourFinder() = default;

int ofxCvContourFinder::findContours(ofxCvGrayscaleImage& input, int minArea, int maxArea, int nConsidered,
                                     bool findHoles, bool useApproximation) {
  blobs.clear();
  nBlobs = 0;
  if (!input.isAllocated()) {
    ofLog(OF_LOG_ERROR, "in findContours, image not allocated");
    return 0;
  }
  // Kept so that draw can map image coordinates onto any drawing size later.
  searchedWidth = input.getWidth();
  searchedHeight = input.getHeight();

  try {
    // OpenCV 4 traces without writing to its input, so the image needs no copy of its own.
    const cv::Mat& work = input.getCvImage();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(work, contours, findHoles ? cv::RETR_LIST : cv::RETR_EXTERNAL,
                     useApproximation ? cv::CHAIN_APPROX_SIMPLE : cv::CHAIN_APPROX_NONE);

    std::vector<Candidate> kept;
    for (const std::vector<cv::Point>& points : contours) {
      double signedArea = cv::contourArea(points, true);
      double area = std::fabs(signedArea);
      // Both bounds are strict: with minArea 10 and maxArea 100, areas of exactly 10 or 100 are
      // dropped and 50 is kept.
      if (area > minArea && area < maxArea) kept.push_back({&points, signedArea, area});
    }
    // Stable, so contours of equal area keep the order OpenCV traced them in.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.area > b.area; });
    // A negative nConsidered counts as zero and yields no blobs.
    size_t count = std::min(kept.size(), static_cast<size_t>(std::max(nConsidered, 0)));
    blobs.reserve(count);
    for (size_t i = 0; i < count; ++i) blobs.push_back(makeBlob(kept[i]));
  } catch (const cv::Exception& e) {
    ofLog(OF_LOG_ERROR, "in findContours, %s", e.what());
    // No partial result survives an OpenCV error: nBlobs ends at zero.
    blobs.clear();
  }
  nBlobs = static_cast<int>(blobs.size());
  return nBlobs;
}

void ofxCvContourFinder::draw(float x, float y, float w, float h) {
  if (nBlobs == 0 || searchedWidth <= 0 || searchedHeight <= 0) return;
  // Example: a 320 x 240 search drawn at 640 x 480 gives a scale of 2 on both axes.
  float scaleX = w / searchedWidth;
  float scaleY = h / searchedHeight;

  ofPushStyle();
  ofNoFill();
  ofSetColor(221, 0, 204);
  for (const ofxCvBlob& blob : blobs) {
    const ofRectangle& r = blob.boundingRect;
    ofRect(x + r.x * scaleX, y + r.y * scaleY, r.width * scaleX, r.height * scaleY);
  }
  ofSetColor(0, 255, 255);
  for (const ofxCvBlob& blob : blobs) ofDrawLineStrip(blob.pts, x, y, scaleX, scaleY);
  ofPopStyle();
}

void ofxCvContourFinder::draw(float x, float y) {
  draw(x, y, static_cast<float>(searchedWidth), static_cast<float>(searchedHeight));
}
