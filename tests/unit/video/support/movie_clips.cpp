/*
 * Builds and reads back test clips in which each frame is one flat colour that encodes its frame
 * number. writeCountingFrames writes raw RGB frames coloured by frameColour. drawnPixel renders a
 * player and reads one pixel, and shownFrame turns that pixel back into a frame number through
 * frameOfColour. playedPasses groups recorded frames by pass and leaves out preroll frames, and
 * describePasses prints those groups for failure messages.
 */
#include "movie_clips.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

void frameColour(int n, int& r, int& g, int& b) {
  // Red steps through 8 columns and green through 8 rows, so 64 frames get distinct colours; for
  // example n=10 gives r=90, g=58, b=100.
  r = 30 + (n % 8) * 30;
  g = 30 + (n / 8) * 28;
  b = 100;
}

int frameOfColour(int r, int g, int b) {
  // Rounds to the nearest grid step, so black (0,0,0) gives i=-1 and is rejected as -1.
  int i = static_cast<int>(std::lround((r - 30) / 30.0));
  int j = static_cast<int>(std::lround((g - 30) / 28.0));
  if (i < 0 || i > 7 || j < 0 || j > 7) return -1;
  int er, eg, eb;
  frameColour(j * 8 + i, er, eg, eb);
  // Each tolerance is below half its step (30/2 and 28/2), so a colour close to the grid cannot
  // match two frames.
  if (std::abs(r - er) > 12 || std::abs(g - eg) > 11 || std::abs(b - eb) > 16) return -1;
  return j * 8 + i;
}

void writeCountingFrames(const std::string& path, int count) {
  std::ofstream raw(path, std::ios::binary);
  std::vector<unsigned char> frame(kClipW * kClipH * 3);
  for (int n = 0; n < count; ++n) {
    int r, g, b;
    frameColour(n, r, g, b);
    for (int p = 0; p < kClipW * kClipH; ++p) {
      frame[p * 3] = static_cast<unsigned char>(r);
      frame[p * 3 + 1] = static_cast<unsigned char>(g);
      frame[p * 3 + 2] = static_cast<unsigned char>(b);
    }
    raw.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

bool runCommand(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

void drawnPixel(ofVideoPlayer& p, int winH, int x, int y, unsigned char px[4]) {
  p.update();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
  p.draw(0, 0);
  // Zeroing first means a read that writes nothing still looks black, which frameOfColour maps to
  // -1.
  px[0] = px[1] = px[2] = px[3] = 0;
  // GL counts rows from the bottom, so a top-based y is flipped; with winH=480 and y=24 the row
  // read is 455.
  glReadPixels(x, winH - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
}

int shownFrame(ofVideoPlayer& p, int winH, int x, int y) {
  unsigned char px[4];
  drawnPixel(p, winH, x, y, px);
  return frameOfColour(px[0], px[1], px[2]);
}

std::vector<Pass> playedPasses(const std::vector<ofMovieFrameRecord>& records) {
  std::vector<Pass> passes;
  for (const auto& r : records) {
    if (r.preroll) continue;
    // A new group starts whenever the pass differs from the previous kept record, so a pass that
    // comes back after another pass forms a separate group.
    if (passes.empty() || passes.back().seek != r.pass) passes.push_back({r.pass, {}});
    passes.back().frames.push_back(r);
  }
  return passes;
}

std::string describePasses(const std::vector<Pass>& passes) {
  std::string out;
  for (const auto& p : passes) {
    out += std::to_string(p.seek) + ":";
    for (const auto& f : p.frames) {
      // runningTime is multiplied by 1000 and rounded, so 0.0334 prints as 33.
      out += " " + std::to_string(f.frame) + "@" + std::to_string(std::lround(f.runningTime * 1000));
    }
    out += "\n";
  }
  return out;
}
