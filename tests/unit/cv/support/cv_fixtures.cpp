/*
 * Builds RGB test frames, wraps the tracker's images for one call of findBlobs per frame, and
 * collects standard error output while a callback runs, for the cv tests' log checks.
 */
#include "cv_fixtures.h"

#include <gtest/gtest.h>

// Rows are width × 3 bytes, so pixel (col, row) starts at (row × width + col) × 3; there is no
// bounds check, so the rectangle must lie inside the frame.
void RgbFrame::fillRect(int x, int y, int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      unsigned char* p = &pixels[(static_cast<size_t>(row) * width + col) * 3];
      p[0] = r;
      p[1] = g;
      p[2] = b;
    }
  }
}

// Every pixel's integer position is tested against the squared radius; a radius of 1 at (5, 5)
// paints 5 pixels, because the diagonal neighbours lie at squared distance 2.
void RgbFrame::fillDisc(int cx, int cy, float radius, unsigned char r, unsigned char g, unsigned char b) {
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      float dx = static_cast<float>(col - cx);
      float dy = static_cast<float>(row - cy);
      if (dx * dx + dy * dy <= radius * radius) fillRect(col, row, 1, 1, r, g, b);
    }
  }
}

TrackerPipeline::TrackerPipeline(int w, int h) : width(w), height(h) {
  colorImage.allocate(w, h);
  grayImage.allocate(w, h);
  grayBackground.allocate(w, h);
  grayDifference.allocate(w, h);
}

// Hands the frame's bytes and size, the current threshold and learnBackground, the four images and
// the contour finder to findBlobs, and returns what it returns.
int TrackerPipeline::pass(const RgbFrame& frame) {
  return findBlobs(frame.pixels.data(), static_cast<float>(frame.width), static_cast<float>(frame.height), threshold,
                   learnBackground, colorImage, grayImage, grayBackground, grayDifference, contourFinder);
}

std::string captureLog(const std::function<void()>& body) {
  // Redirects standard error through googletest's capture, runs body, then returns all that was
  // written meanwhile.
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}
