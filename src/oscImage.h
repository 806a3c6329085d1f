#pragma once
#include <string>

#include "ofImage.h"

// The image layer of one slot: an image with its place, size, shown flag and blending switch.
class oscImage : public ofImage_<unsigned char> {
 public:
  oscImage();

  // Starts loading the image; the outcome line comes from finishSetup once the load has ended
  // (or from waitForSetup, which waits for it). cancelSetup gives the load up as failed.
  void setup(std::string file);
  bool setupPending() const { return isLoading(); }
  bool finishSetup();
  void waitForSetup();
  void cancelSetup();
  void reset();
  void resetSize();
  void draw();

  int x;
  int y;
  int width;
  int height;
  bool loaded;
  bool alpha;
};
