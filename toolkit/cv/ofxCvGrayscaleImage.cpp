/*
 * Single-channel 8-bit images with conversion from colour, copying, per-pixel difference and
 * in-place thresholding. Each operation first checks through usable that every image involved is
 * allocated and matches the target's size; if not, it logs and leaves the target unchanged.
 */
#include "ofxCvGrayscaleImage.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ofLog.h"
#include "ofxCvColorImage.h"

namespace {
bool sameSize(const ofxCvImage& a, const ofxCvImage& b) {
  return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight();
}

// operation only names the caller in the log line, as in "in absDiff, size mismatch (...)".
bool usable(const char* operation, const ofxCvImage& target, const ofxCvImage& source) {
  if (!target.isAllocated() || !source.isAllocated()) {
    ofLog(OF_LOG_ERROR, "in %s, image not allocated", operation);
    return false;
  }
  if (!sameSize(target, source)) {
    ofLog(OF_LOG_ERROR, "in %s, size mismatch (%d x %d and %d x %d)", operation, target.getWidth(), target.getHeight(),
          source.getWidth(), source.getHeight());
    return false;
  }
  return true;
}
}  // namespace

void ofxCvGrayscaleImage::allocate(int w, int h) { allocateMat(w, h, CV_8UC1); }

void ofxCvGrayscaleImage::setFromPixels(const unsigned char* pixels, int w, int h) { copyFromPixels(pixels, w, h); }

ofxCvGrayscaleImage& ofxCvGrayscaleImage::operator=(const ofxCvColorImage& color) {
  if (!usable("operator=", *this, color)) return *this;
  try {
    // The target already has this size and one channel, so cvtColor fills its buffer rather than
    // allocating a new one.
    cv::cvtColor(color.getCvImage(), *mat, cv::COLOR_RGB2GRAY);
  } catch (const cv::Exception& e) {
    ofLog(OF_LOG_ERROR, "in operator=, %s", e.what());
  }
  return *this;
}

ofxCvGrayscaleImage& ofxCvGrayscaleImage::operator=(const ofxCvGrayscaleImage& other) {
  if (this == &other) return *this;
  if (!usable("operator=", *this, other)) return *this;
  other.mat->copyTo(*mat);
  return *this;
}

void ofxCvGrayscaleImage::absDiff(ofxCvGrayscaleImage& mom, ofxCvGrayscaleImage& dad) {
  // Each input is checked against this image, so all three images share one size.
  if (!usable("absDiff", *this, mom) || !usable("absDiff", *this, dad)) return;
  try {
    cv::absdiff(mom.getCvImage(), dad.getCvImage(), *mat);
  } catch (const cv::Exception& e) {
    ofLog(OF_LOG_ERROR, "in absDiff, %s", e.what());
  }
}

void ofxCvGrayscaleImage::threshold(int value, bool invert) {
  if (!bAllocated) {
    ofLog(OF_LOG_ERROR, "in threshold, image not allocated");
    return;
  }
  // On 8-bit pixels -1 already selects every pixel and 255 none; beyond that nothing changes.
  double thresh = std::clamp(value, -1, 255);
  try {
    // Example with value 100: a pixel of 100 becomes 0 and one of 101 becomes 255; with invert,
    // the reverse.
    cv::threshold(*mat, *mat, thresh, 255, invert ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY);
  } catch (const cv::Exception& e) {
    ofLog(OF_LOG_ERROR, "in threshold, %s", e.what());
  }
}
