/*
 * Declares the hook interfaces an application derives from, each with an empty default so a
 * subclass overrides only what it needs. ofBaseApp joins both sound interfaces; the runner calls
 * setup and one update once, then update and draw each frame, event hooks as events arrive, and
 * exit just before deleting the app.
 */
#pragma once
#include <string>
#include <vector>

#include "ofTypes.h"

class ofBaseSoundInput {
 public:
  virtual ~ofBaseSoundInput() = default;
  virtual void audioIn(float*, int, int, int, unsigned long long) {}
  virtual void audioIn(float*, int, int) {}
  virtual void audioReceived(float*, int, int) {}
};

class ofBaseSoundOutput {
 public:
  virtual ~ofBaseSoundOutput() = default;
  virtual void audioOut(float*, int, int, int, unsigned long long) {}
  virtual void audioOut(float*, int, int) {}
  virtual void audioRequested(float*, int, int) {}
};

class ofDragInfo {
 public:
  std::vector<std::string> files;
  ofPoint position;
};

class ofMessage {
 public:
  explicit ofMessage(std::string m = "") : message(std::move(m)) {}
  std::string message;
};

// The application base: the frame loop calls these hooks on the main thread.
class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
 public:
  ofBaseApp() : mouseX(0), mouseY(0) {}
  // Virtual because the runner deletes the app through an ofBaseApp pointer.
  virtual ~ofBaseApp() = default;

  virtual void setup() {}
  virtual void update() {}
  virtual void draw() {}
  virtual void exit() {}

  virtual void windowResized(int, int) {}

  virtual void keyPressed(int) {}
  virtual void keyReleased(int) {}

  virtual void mouseMoved(int, int) {}
  virtual void mouseDragged(int, int, int) {}
  virtual void mousePressed(int, int, int) {}
  // Called after mouseReleased(x, y, button) and after mouseX/mouseY were stored, so an override
  // reads the release position.
  virtual void mouseReleased() {}
  virtual void mouseReleased(int, int, int) {}

  virtual void dragEvent(ofDragInfo) {}
  virtual void gotMessage(ofMessage) {}

  // Position of the last mouse event, stored by the toolkit after each mouse hook returns.
  int mouseX, mouseY;
};
