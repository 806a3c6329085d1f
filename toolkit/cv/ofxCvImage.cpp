/*
 * Base for OpenCV-backed images: it owns a cv::Mat and a texture, tracks the size and whether
 * pixels exist, and uploads the Mat to the texture each time it is drawn. Subclasses choose the
 * pixel type through allocateMat.
 */
#include "ofxCvImage.h"

#include <GL/gl.h>

#include <cstring>
#include <opencv2/core.hpp>

#include "ofLog.h"

// mat is never null; before allocation it holds an empty Mat.
ofxCvImage::ofxCvImage() : mat(std::make_unique<cv::Mat>()) {
  // A pass is far too small to gain from OpenCV's worker threads; they only add wake-up latency.
  cv::setNumThreads(1);
}

ofxCvImage::~ofxCvImage() = default;

int ofxCvImage::getChannels() const { return bAllocated ? mat->channels() : 0; }

unsigned char* ofxCvImage::getPixels() { return bAllocated ? mat->data : nullptr; }

void ofxCvImage::allocateMat(int w, int h, int type) {
  // A bad size leaves any earlier allocation as it was.
  if (w <= 0 || h <= 0) {
    ofLog(OF_LOG_ERROR, "in allocate, invalid size %d x %d", w, h);
    return;
  }
  if (bAllocated) {
    ofLog(OF_LOG_WARNING, "in allocate, reallocating a ofxCvImage");
    clear();
  }
  try {
    *mat = cv::Mat::zeros(h, w, type);
  } catch (const cv::Exception& e) {
    ofLog(OF_LOG_ERROR, "in allocate, %d x %d failed: %s", w, h, e.what());
    // Any earlier buffer was already cleared above, so a failure here leaves the image
    // unallocated.
    mat->release();
    return;
  }
  width = w;
  height = h;
  bAllocated = true;
}

void ofxCvImage::clear() {
  if (!bAllocated) return;
  mat->release();
  // The texture goes with the pixels, and the next draw re-creates it at the new size.
  texture.clear();
  width = height = 0;
  bAllocated = false;
}

void ofxCvImage::draw(float x, float y) { draw(x, y, static_cast<float>(width), static_cast<float>(height)); }

void ofxCvImage::draw(float x, float y, float w, float h) {
  if (!bAllocated) {
    ofLog(OF_LOG_ERROR, "in draw, image not allocated");
    return;
  }
  // Pixels can change through getPixels() or getCvImage() at any time, so upload on every draw.
  texture.loadData(mat->data, width, height, mat->channels() == 1 ? GL_LUMINANCE : GL_RGB);
  texture.draw(x, y, w, h);
}

void ofxCvImage::copyFromPixels(const unsigned char* pixels, int w, int h) {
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
  // Source rows must be tightly packed: a 320 x 240 colour image copies 320 * 240 * 3 = 230400
  // bytes.
  std::memcpy(mat->data, pixels, static_cast<size_t>(w) * h * mat->channels());
}
