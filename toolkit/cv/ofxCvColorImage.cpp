/*
 * Three-channel 8-bit specialisation of ofxCvImage; copying between colour images works only when
 * both are allocated and of one size.
 */
#include "ofxCvColorImage.h"

#include <opencv2/core.hpp>

#include "ofLog.h"

void ofxCvColorImage::allocate(int w, int h) { allocateMat(w, h, CV_8UC3); }

void ofxCvColorImage::setFromPixels(const unsigned char* pixels, int w, int h) { copyFromPixels(pixels, w, h); }

ofxCvColorImage& ofxCvColorImage::operator=(const ofxCvColorImage& other) {
  if (this == &other) return *this;
  if (!bAllocated || !other.bAllocated || width != other.width || height != other.height) {
    ofLog(OF_LOG_ERROR, "in operator=, images need to be allocated and of one size (%d x %d from %d x %d)", width,
          height, other.width, other.height);
    return *this;
  }
  // Size and type already match, so copyTo writes into the existing buffer and pointers from
  // getPixels stay valid.
  other.mat->copyTo(*mat);
  return *this;
}
