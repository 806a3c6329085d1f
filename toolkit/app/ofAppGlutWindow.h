#pragma once
#include "ofAppBaseWindow.h"

// The one GLUT window. Default-construct it, then hand its address to ofSetupOpenGL.
class ofAppGlutWindow : public ofAppBaseWindow {
 public:
  ofAppGlutWindow() = default;
  bool setupOpenGL(int w, int h, int screenMode) override;
};
