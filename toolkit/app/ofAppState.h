#pragma once
#include <chrono>

#include "ofBaseApp.h"

// State shared by the window and the run loop. Internal to the app piece.
struct ofAppState {
  using Clock = std::chrono::steady_clock;

  ofBaseApp* app = nullptr;
  int window = 0;  // GLUT window id; 0 when there is none (never made, or closed)
  bool ending = false;
  bool running = false;  // inside ofRunApp's loop
  bool exiting = false;  // the process is ending; window callbacks do nothing more
  bool suppressDisplay = false;

  // What ofGetWidth/ofGetHeight and the position getters report. A request counts at
  // once; the window's own notices only take over once they agree with it.
  int width = 0, height = 0;
  int posX = 0, posY = 0;
  bool shapePending = false, posPending = false;
  int pendingFrames = 0;
  int drawnWidth = 0, drawnHeight = 0;  // the drawable, from the reshape notices

  int mode = 0;         // requested window mode
  int appliedMode = 0;  // mode the window is in
  int windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;

  int lastButton = 0;

  int targetRate = 60;
  Clock::time_point nextFrame{};
  Clock::time_point lastFrame{};
  bool haveLastFrame = false;
  float measuredRate = 0;
  int frameNum = 0;
};

ofAppState& ofGetAppState();
// Marks the process as ending, for an exit that does not come through the run loop.
void ofMarkExiting();
// The largest side X can give a window (its coordinates are 16-bit signed).
constexpr int ofMaxWindowSide = 32767;
// Brings a window size X cannot give to the nearest one it can (1 .. the screen), with one
// warning; true when it changed.
bool ofFitWindowSize(int& w, int& h);
// Called by the window once it exists: resets the run state for a new window.
void ofAppWindowCreated(int glutWindow, int w, int h, int screenMode);
