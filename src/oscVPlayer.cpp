/*
 * Extends the video player with a slot's place and size, the loop mode that play reapplies, and
 * doneSent, which lets the end-of-movie notice go once per play. Loading follows oscImage: setup
 * starts a load, finishSetup polls and waitForSetup waits, and announce prints the outcome. A
 * successful load is followed by one update of the player.
 */
#include "oscVPlayer.h"

#include <cstdio>

#include "ofConstants.h"
#include "ofGraphics.h"

oscVPlayer::oscVPlayer() { reset(); }

void oscVPlayer::reset() {
  x = 0;
  y = 0;
  width = 0;
  height = 0;
  // After reset loopState is OF_LOOP_NONE, so a later "/player/play" applies no looping until
  // "/player/loop" sets it.
  doneSent = false;
  loopState = OF_LOOP_NONE;
  if (isLoaded()) {
    setFrame(0);
    setUseTexture(true);
    setPaused(false);
    setLoopState(OF_LOOP_NORMAL);
    setSpeed(1.0f);
    setVolume(255);
    // Stopped last, so a loaded player ends reset at frame 0 with its defaults in place but not
    // playing.
    stop();
  } else {
    // A closed slot hands its next movie a visible picture again; the other playback
    // settings start from the player's defaults with every new movie.
    setUseTexture(true);
  }
}

void oscVPlayer::resetSize() {
  width = 0;
  height = 0;
}

void oscVPlayer::applyLoopState() { setLoopState(loopState); }

void oscVPlayer::setup(std::string file) {
  if (file == "none") {
    puts("movie parameter is none, cannot load it");
    return;
  }
  startLoad(file);
}

namespace {
bool announce(oscVPlayer& player, ofLoadState state) {
  if (state == ofLoadState::Loaded) {
    puts("movie loaded");
    // One update right after the load so the player holds a frame before its first draw.
    player.ofVideoPlayer::update();
    return true;
  }
  if (state == ofLoadState::Failed) {
    puts("CANNOT load movie");
    return true;
  }
  return false;
}
}  // namespace

bool oscVPlayer::finishSetup() { return announce(*this, pollLoad()); }

void oscVPlayer::waitForSetup() { announce(*this, waitLoad()); }

void oscVPlayer::cancelSetup() {
  if (!isLoading()) return;
  cancelLoad();
  puts("CANNOT load movie");
}

void oscVPlayer::draw() {
  if (!isLoaded()) return;
  ofSetHexColor(0xFFFFFF);
  // The player is updated at draw time, once per drawn frame, before it is drawn.
  ofVideoPlayer::update();
  // Scaled when either dimension is nonzero; both zero draws at natural size.
  if (width != 0 || height != 0) {
    ofVideoPlayer::draw(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                        static_cast<float>(height));
  } else {
    ofVideoPlayer::draw(static_cast<float>(x), static_cast<float>(y));
  }
}
