#pragma once
#include "ofxCvImage.h"

class ofxCvColorImage;

// One channel, 8 bits.
class ofxCvGrayscaleImage : public ofxCvImage {
 public:
  void allocate(int w, int h) override;
  void setFromPixels(const unsigned char* pixels, int w, int h);
  // From colour: 0.299 R + 0.587 G + 0.114 B. Both assignments need images of one size.
  ofxCvGrayscaleImage& operator=(const ofxCvColorImage& color);
  ofxCvGrayscaleImage& operator=(const ofxCvGrayscaleImage& other);
  // Each pixel becomes |mom - dad| at the same place.
  void absDiff(ofxCvGrayscaleImage& mom, ofxCvGrayscaleImage& dad);
  // In place: pixels greater than value become 255, the others 0 (inverted when invert).
  void threshold(int value, bool invert = false);
};
