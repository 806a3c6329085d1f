#pragma once
#include <string>

#include "ofVideoPlayer.h"

// The movie layer of one slot: a player with its place, size, end-notice state and the loop
// mode that "/player/play" applies.
class oscVPlayer : public ofVideoPlayer {
 public:
  oscVPlayer();

  // Starts loading the movie; the outcome line comes from finishSetup once the load has ended
  // (or from waitForSetup, which waits for it). cancelSetup gives the load up as failed.
  void setup(std::string file);
  bool setupPending() const { return isLoading(); }
  bool finishSetup();
  void waitForSetup();
  void cancelSetup();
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
