#pragma once
#include <functional>
#include <string>
#include <vector>

#include "blobPass.h"
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"

// A camera-like RGB frame, black unless painted.
struct RgbFrame {
  RgbFrame(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
  void fillRect(int x, int y, int w, int h, unsigned char r, unsigned char g, unsigned char b);
  // Pixels whose centre lies within radius of cx, cy.
  void fillDisc(int cx, int cy, float radius, unsigned char r, unsigned char g, unsigned char b);

  int width;
  int height;
  std::vector<unsigned char> pixels;
};

// The tracker's images and finder, run through the server's own blob pass (src/blobPass.h).
struct TrackerPipeline {
  TrackerPipeline(int w, int h);
  // Learns the background on the first call; returns the number of blobs.
  int pass(const RgbFrame& frame);

  int width;
  int height;
  int threshold = kBlobThreshold;
  bool learnBackground = true;
  ofxCvColorImage colorImage;
  ofxCvGrayscaleImage grayImage;
  ofxCvGrayscaleImage grayBackground;
  ofxCvGrayscaleImage grayDifference;
  ofxCvContourFinder contourFinder;
};

// What the toolkit's log wrote to standard error while body ran.
std::string captureLog(const std::function<void()>& body);
