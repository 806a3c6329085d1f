#pragma once
// Clips made at test time whose frames tell their number by colour, and the helpers that read a
// player's picture back.
#include <functional>
#include <string>
#include <vector>

#include "ofVideoPlayer.h"

constexpr int kClipW = 64;
constexpr int kClipH = 48;
constexpr int kMaxCodedFrames = 64;

// Each frame is one flat colour that encodes its number, far enough apart to survive lossy codecs.
void frameColour(int n, int& r, int& g, int& b);
// The frame number shown by a colour, or -1 for anything else (black included).
int frameOfColour(int r, int g, int b);

// Writes `count` raw RGB frames (kClipW x kClipH) into path.
void writeCountingFrames(const std::string& path, int count);
// Runs a shell command; true when it exited with 0.
bool runCommand(const std::string& cmd);

// Updates and draws the player at 0, 0 on black and reads the pixel at x, y (rows from the top).
void drawnPixel(ofVideoPlayer& p, int winH, int x, int y, unsigned char px[4]);
// The frame drawn by p at (x, y) after one update into a window of winH rows; -1 when what is
// there is not a frame.
int shownFrame(ofVideoPlayer& p, int winH, int x = kClipW / 2, int y = kClipH / 2);

// Frames handed over while playing (held ones left out), grouped by the pass they belong to.
struct Pass {
  unsigned seek;
  std::vector<ofMovieFrameRecord> frames;
};
std::vector<Pass> playedPasses(const std::vector<ofMovieFrameRecord>& records);
// "pass: frame@ms ..." for a failure message.
std::string describePasses(const std::vector<Pass>& passes);
