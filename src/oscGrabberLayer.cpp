/*
 * Holds one slot's view of the shared camera: the place and size the server sets and a render
 * flag, with draw scaling to width x height unless both are zero.
 */
#include "oscGrabberLayer.h"

#include "ofVideoGrabber.h"

oscGrabberLayer::oscGrabberLayer(ofVideoGrabber* c) : x(0), y(0), width(0), height(0), render(false), grabber(c) {}

void oscGrabberLayer::enable() { render = true; }

void oscGrabberLayer::setRender(int v) { render = (v != 0); }

void oscGrabberLayer::clear() {
  x = 0;
  y = 0;
  width = 0;
  height = 0;
  render = false;
}

void oscGrabberLayer::resetSize() {
  width = 0;
  height = 0;
}

void oscGrabberLayer::draw() {
  if (!render) return;
  // A single nonzero dimension still takes the scaled draw, with the other passed as 0.
  if (width != 0 || height != 0) {
    grabber->draw(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), static_cast<float>(height));
  } else {
    grabber->draw(static_cast<float>(x), static_cast<float>(y));
  }
}
