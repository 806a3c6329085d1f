#pragma once

class ofBaseApp;

class ofAppBaseWindow {
 public:
  virtual ~ofAppBaseWindow() = default;
  // Creates the window and its GL context; false when no window could be made.
  virtual bool setupOpenGL(int w, int h, int screenMode) = 0;
};
