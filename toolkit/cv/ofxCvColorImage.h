#pragma once
#include "ofxCvImage.h"

class ofxCvGrayscaleImage;

// 3 channels, red, green, blue, 8 bits each.
class ofxCvColorImage : public ofxCvImage {
 public:
  void allocate(int w, int h) override;
  // Copies w x h x 3 bytes when w and h are the image's size; otherwise copies nothing and
  // logs the error "in setFromPixels, size mismatch".
  void setFromPixels(const unsigned char* pixels, int w, int h);
  ofxCvColorImage& operator=(const ofxCvColorImage& other);
};
