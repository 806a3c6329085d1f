#pragma once
#include <memory>

#include "ofTexture.h"

namespace cv {
class Mat;
}

// An OpenCV image. allocate zero-fills; allocating again warns "in allocate, reallocating a
// ofxCvImage" through the log first.
class ofxCvImage {
 public:
  ofxCvImage();
  virtual ~ofxCvImage();
  ofxCvImage(const ofxCvImage&) = delete;

  virtual void allocate(int w, int h) = 0;
  // Frees the buffers when allocated; nothing otherwise.
  virtual void clear();
  bool isAllocated() const { return bAllocated; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  int getChannels() const;
  unsigned char* getPixels();
  cv::Mat& getCvImage() { return *mat; }
  const cv::Mat& getCvImage() const { return *mat; }

  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

 protected:
  void allocateMat(int w, int h, int type);
  // Copies w x h pixels of the image's channel count when w, h are its size; otherwise logs
  // "in setFromPixels, size mismatch" and leaves the image as it is.
  void copyFromPixels(const unsigned char* pixels, int w, int h);
  std::unique_ptr<cv::Mat> mat;
  ofTexture texture;
  bool bAllocated = false;
  int width = 0;
  int height = 0;
};
