/*
 * Wraps a GStreamer camera: initGrabber records an attempt, closes any open device, makes the
 * backend on first use and sizes an RGB buffer from the size the camera delivers. grabFrame,
 * called each frame, copies the newest frame into that buffer and, with texture use on, uploads
 * it; close keeps the buffer and last size.
 */
#include "ofVideoGrabber.h"

#include <GL/gl.h>

#include <algorithm>

#include "ofGstCamera.h"
#include "ofLog.h"

ofVideoGrabber::ofVideoGrabber() = default;

ofVideoGrabber::~ofVideoGrabber() { close(); }

void ofVideoGrabber::setVerbose(bool v) { verbose = v; }

void ofVideoGrabber::setDeviceID(int id) { deviceID = id; }

bool ofVideoGrabber::initGrabber(int w, int h, bool texture) {
  // Set before anything can fail, so listDevices works even after a failed open.
  attempted = true;
  close();
  useTexture = texture;
  if (!camera) camera = std::make_unique<ofGstCamera>();
  const std::string source = ofGstCamera::sourceFor(deviceID);
  if (verbose) ofLog(OF_LOG_NOTICE, "camera: opening device %d: \"%s\"", deviceID, source.c_str());
  std::string error;
  // Requests below one are raised to one; 0 x 480 asks for 1 x 480.
  if (!camera->open(source, std::max(w, 1), std::max(h, 1), verbose, error)) {
    ofLog(OF_LOG_ERROR, "camera: could not open device %d (\"%s\"): %s", deviceID, source.c_str(), error.c_str());
    return false;
  }
  width = camera->getWidth();
  height = camera->getHeight();
  // 640 x 480 gives 921600 zeroed bytes, so getPixels is non-null before any frame.
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  return true;
}

void ofVideoGrabber::grabFrame() {
  // Cleared first, so isFrameNew is false whenever no frame is taken.
  frameNew = false;
  if (!camera || !camera->isOpen()) return;
  camera->pollBus();
  if (!camera->takeFrame(pixels)) return;
  frameNew = true;
  width = camera->getWidth();
  height = camera->getHeight();
  if (useTexture) texture.loadData(pixels.data(), width, height, GL_RGB);
}

unsigned char* ofVideoGrabber::getPixels() { return pixels.empty() ? nullptr : pixels.data(); }

float ofVideoGrabber::getWidth() const { return static_cast<float>(width); }

float ofVideoGrabber::getHeight() const { return static_cast<float>(height); }

void ofVideoGrabber::draw(float x, float y) { texture.draw(x, y); }

void ofVideoGrabber::draw(float x, float y, float w, float h) { texture.draw(x, y, w, h); }

void ofVideoGrabber::close() {
  if (camera) camera->close();
  // Only the texture is released; pixels, width and height stay.
  texture.clear();
  frameNew = false;
}

void ofVideoGrabber::listDevices() {
  // Before the first attempt there is no device layer behind the camera yet.
  if (!attempted) return;
  ofGstCamera::printDevices();
}

void ofVideoGrabber::videoSettings() {
  if (camera && camera->isOpen()) camera->printControls();
}
