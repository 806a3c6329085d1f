#pragma once
#include <string>

#include "ofImage.h"

// The image layer of one slot: an image with its place, size, shown flag and blending switch.
class oscImage : public ofImage_<unsigned char> {
 public:
  oscImage();

  void setup(std::string file);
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
