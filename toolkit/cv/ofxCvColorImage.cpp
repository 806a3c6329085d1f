#include "ofxCvColorImage.h"

#include <cstring>
#include <opencv2/core.hpp>

#include "ofLog.h"

void ofxCvColorImage::allocate(int w, int h) { allocateMat(w, h, CV_8UC3); }

void ofxCvColorImage::setFromPixels(const unsigned char* pixels, int w, int h) {
  if (!bAllocated) {
    ofLog(OF_LOG_ERROR, "in setFromPixels, image not allocated");
    return;
  }
  if (w != width || h != height) {
    ofLog(OF_LOG_ERROR, "in setFromPixels, size mismatch");
    return;
  }
  if (pixels == nullptr) {
    ofLog(OF_LOG_ERROR, "in setFromPixels, no pixels given");
    return;
  }
  std::memcpy(mat->data, pixels, static_cast<size_t>(w) * h * 3);
}

ofxCvColorImage& ofxCvColorImage::operator=(const ofxCvColorImage& other) {
  if (this == &other) return *this;
  if (!bAllocated || !other.bAllocated || width != other.width || height != other.height) {
    ofLog(OF_LOG_ERROR, "in operator=, images need to be allocated and of one size (%d x %d from %d x %d)", width,
          height, other.width, other.height);
    return *this;
  }
  other.mat->copyTo(*mat);
  return *this;
}
