#pragma once
#include <string>

#include "ofVideoPlayer.h"

// The movie layer of one slot: a player with its place, size, end-notice state and the loop
// mode that "/player/play" applies.
class oscVPlayer : public ofVideoPlayer {
 public:
  oscVPlayer();

  void setup(std::string file);
  void reset();
  void resetSize();
  void applyLoopState();
  void draw();

  int x;
  int y;
  int width;
  int height;
  bool doneSent;
  int loopState;
};
