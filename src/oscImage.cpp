/*
 * Wraps an image with a slot's place, size and state. setup starts a load; finishSetup polls it
 * and waitForSetup waits for it, both reporting through announce. loaded is set only by announce,
 * cancelSetup and reset, and draw shows nothing until it is true.
 */
#include "oscImage.h"

#include <cstdio>

#include "ofGraphics.h"

oscImage::oscImage() { reset(); }

void oscImage::reset() {
  x = 0;
  y = 0;
  width = 0;
  height = 0;
  loaded = false;
  alpha = false;
}

void oscImage::resetSize() {
  width = 0;
  height = 0;
}

void oscImage::setup(std::string file) {
  if (file == "none") {
    puts("oscImage::setup -> file parameter is none, cannot load it");
    return;
  }
  startLoad(file);
}

namespace {
// Loaded and Failed each print one line and return true; any other state returns false, so
// finishSetup can be called each frame until the load ends.
bool announce(oscImage& image, ofLoadState state) {
  if (state == ofLoadState::Loaded) {
    puts("loaded image");
    image.loaded = true;
    return true;
  }
  if (state == ofLoadState::Failed) {
    image.loaded = false;
    puts("CANNOT load image");
    return true;
  }
  return false;
}
}  // namespace

bool oscImage::finishSetup() { return announce(*this, pollLoad()); }

void oscImage::waitForSetup() { announce(*this, waitLoad()); }

void oscImage::cancelSetup() {
  if (!isLoading()) return;
  cancelLoad();
  loaded = false;
  puts("CANNOT load image");
}

void oscImage::draw() {
  if (!loaded) return;
  // Blending is switched on only around this image's draw and off again after it.
  if (alpha) ofEnableAlphaBlending();
  // Only width is tested here, unlike the movie and camera layers, so a width of 0 draws at
  // natural size whatever height is.
  if (width != 0) {
    ofImage_<unsigned char>::draw(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                                  static_cast<float>(height));
  } else {
    ofImage_<unsigned char>::draw(static_cast<float>(x), static_cast<float>(y));
  }
  if (alpha) ofDisableAlphaBlending();
}
