#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ofTexture.h"

class ofGstCamera;  // the GStreamer camera backend

// The camera. Its source is a GStreamer source description, "v4l2src device=/dev/video{id}"
// unless the environment variable TAMBERLIN_CAMERA_SOURCE gives another one (tests set it to a
// synthetic source); "{id}" in it stands for the device number.
class ofVideoGrabber {
 public:
  ofVideoGrabber();
  virtual ~ofVideoGrabber();
  ofVideoGrabber(const ofVideoGrabber&) = delete;
  ofVideoGrabber& operator=(const ofVideoGrabber&) = delete;

  void setVerbose(bool verbose);
  void setDeviceID(int id);
  // Opens the chosen device at the nearest size it offers to w x h; false (and a clear log
  // line) when it cannot be opened. getWidth/getHeight give the delivered size.
  bool initGrabber(int w, int h, bool useTexture = true);
  // Takes in the newest frame, if one arrived since the last call, and uploads it.
  void grabFrame();
  void update() { grabFrame(); }
  bool isFrameNew() const { return frameNew; }
  // The current frame: width x height x 3 bytes, RGB, top row first. Never null once open.
  unsigned char* getPixels();
  float getWidth() const;
  float getHeight() const;

  // Draws the last frame; nothing when the camera never delivered one since it opened.
  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

  // Stops and closes the device; releases the texture.
  void close();
  // Prints the capture devices; nothing before the first initGrabber attempt.
  void listDevices();
  // Prints the open device's controls and their values (there is no dialog on this platform).
  void videoSettings();

 private:
  std::unique_ptr<ofGstCamera> camera;
  ofTexture texture;
  int deviceID = 0;
  bool verbose = false;
  bool useTexture = true;
  bool frameNew = false;
  bool attempted = false;
  std::vector<unsigned char> pixels;  // RGB, tightly packed, top row first
  int width = 0;                      // kept after close: the last delivered size
  int height = 0;
};
