#include "ofAppRunner.h"

#include <GL/freeglut.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ofAppState.h"
#include "ofGraphics.h"
#include "ofLog.h"

namespace {
using Clock = ofAppState::Clock;

ofAppState state;

// A shape or position request that the window never confirms (a window manager that
// refuses it) stops overriding the window's own notices after this many frames.
constexpr int kPendingFrames = 120;

bool haveWindow() { return state.window != 0; }

// Events that arrive after Escape or the close box asked to end reach no hook.
bool listening() { return state.app != nullptr && !state.ending; }

void storeMouse(int x, int y) {
  if (state.app == nullptr) return;
  state.app->mouseX = x;
  state.app->mouseY = y;
}

void requestEnd() { state.ending = true; }

void endAndExit();

void onKeyboard(unsigned char key, int, int) {
  if (!listening()) return;
  state.app->keyPressed(key);
  if (key == OF_KEY_ESC) requestEnd();
}

void onKeyboardUp(unsigned char key, int, int) {
  if (listening()) state.app->keyReleased(key);
}

// Shift, Ctrl, Alt and Super arrive as special keys of their own; they only modify others.
bool isModifier(int key) { return key >= GLUT_KEY_SHIFT_L; }

void onSpecial(int key, int, int) {
  if (!listening() || isModifier(key)) return;
  state.app->keyPressed(OF_KEY_MODIFIER + key);
}

void onSpecialUp(int key, int, int) {
  if (!listening() || isModifier(key)) return;
  state.app->keyReleased(OF_KEY_MODIFIER + key);
}

void onMouse(int button, int buttonState, int x, int y) {
  // 3 and 4 are the wheel; nothing here uses it.
  if (!listening() || button < 0 || button > 2) return;
  state.lastButton = button;
  if (buttonState == GLUT_DOWN) {
    state.app->mousePressed(x, y, button);
    storeMouse(x, y);
  } else {
    state.app->mouseReleased(x, y, button);
    storeMouse(x, y);
    state.app->mouseReleased();
  }
}

void onMotion(int x, int y) {
  if (!listening()) return;
  state.app->mouseDragged(x, y, state.lastButton);
  storeMouse(x, y);
}

void onPassiveMotion(int x, int y) {
  if (!listening()) return;
  state.app->mouseMoved(x, y);
  storeMouse(x, y);
}

void onReshape(int w, int h) {
  state.drawnWidth = w;
  state.drawnHeight = h;
  if (!state.shapePending || (w == state.width && h == state.height)) {
    state.shapePending = false;
    state.width = w;
    state.height = h;
  }
  if (state.app != nullptr) state.app->windowResized(w, h);
}

void onPosition(int x, int y) {
  if (!state.posPending || (x == state.posX && y == state.posY)) {
    state.posPending = false;
    state.posX = x;
    state.posY = y;
  }
}

void onClose() {
  // freeglut also closes its windows from its own exit handler; a process that is already
  // ending takes no second, orderly way out.
  if (state.exiting) return;
  // freeglut destroys the window (and its GL context) right after this returns.
  state.window = 0;
  requestEnd();
  if (state.running) endAndExit();
}

void applyWindowMode() {
  if (state.mode == state.appliedMode) return;
  state.appliedMode = state.mode;
  if (state.mode == OF_FULLSCREEN) {
    // Without a window manager glutFullScreen misplaces the window; a move to the
    // origin and a resize to the screen lands exactly.
    int w = glutGet(GLUT_SCREEN_WIDTH), h = glutGet(GLUT_SCREEN_HEIGHT);
    ofFitWindowSize(w, h);
    glutPositionWindow(0, 0);
    glutReshapeWindow(w, h);
    state.posX = state.posY = 0;
    state.width = w;
    state.height = h;
  } else {
    glutPositionWindow(state.windowedX, state.windowedY);
    glutReshapeWindow(state.windowedW, state.windowedH);
    state.posX = state.windowedX;
    state.posY = state.windowedY;
    state.width = state.windowedW;
    state.height = state.windowedH;
  }
  state.shapePending = state.posPending = true;
  state.pendingFrames = kPendingFrames;
}

void measureFrame() {
  Clock::time_point now = Clock::now();
  if (state.haveLastFrame) {
    double dt = std::chrono::duration<double>(now - state.lastFrame).count();
    if (dt > 0) {
      float rate = static_cast<float>(1.0 / dt);
      state.measuredRate = state.measuredRate <= 0 ? rate : 0.9f * state.measuredRate + 0.1f * rate;
    }
  }
  state.lastFrame = now;
  state.haveLastFrame = true;
}

void render() {
  if (!haveWindow() || state.app == nullptr) return;
  glutSetWindow(state.window);
  applyWindowMode();
  ofSetupScreen(state.drawnWidth, state.drawnHeight);
  float bg[4];
  ofGetBackground(bg);
  glClearColor(bg[0], bg[1], bg[2], bg[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  state.app->draw();
  glutSwapBuffers();
  ++state.frameNum;
  if (state.pendingFrames > 0 && --state.pendingFrames == 0) {
    state.shapePending = state.posPending = false;
  }
  measureFrame();
}

void onDisplay() {
  if (!state.suppressDisplay) render();
}

// Holds the target rate by sleeping to the next deadline; a frame that ran late starts
// a new schedule instead of a burst of catch-up frames.
void waitForNextFrame() {
  if (state.targetRate <= 0) return;
  Clock::duration period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / state.targetRate));
  Clock::time_point now = Clock::now();
  if (state.nextFrame == Clock::time_point{} || now > state.nextFrame + period) {
    state.nextFrame = now;
  } else {
    std::this_thread::sleep_until(state.nextFrame);
  }
  state.nextFrame += period;
}

void pumpEvents() {
  state.suppressDisplay = true;
  glutMainLoopEvent();
  state.suppressDisplay = false;
}

void installCallbacks() {
  if (!haveWindow()) return;
  glutSetWindow(state.window);
  glutDisplayFunc(onDisplay);
  glutReshapeFunc(onReshape);
  glutPositionFunc(onPosition);
  glutKeyboardFunc(onKeyboard);
  glutKeyboardUpFunc(onKeyboardUp);
  glutSpecialFunc(onSpecial);
  glutSpecialUpFunc(onSpecialUp);
  glutMouseFunc(onMouse);
  glutMotionFunc(onMotion);
  glutPassiveMotionFunc(onPassiveMotion);
  glutCloseFunc(onClose);
}

void endAndExit() {
  if (state.exiting) return;
  ofEndApp();
  std::fflush(stdout);
  state.exiting = true;
#ifdef __SANITIZE_ADDRESS__
  // Everything the app held is released now. The libraries' own teardown at exit (the GL
  // driver unloads itself when the display closes) leaves blocks no stack can name, so the
  // sanitizer's leak check runs here, once, instead of at exit.
  __lsan_do_leak_check();
#endif
  std::exit(0);
}
}  // namespace

ofAppState& ofGetAppState() { return state; }

void ofMarkExiting() { state.exiting = true; }

bool ofFitWindowSize(int& w, int& h) {
  // X refuses a window without pixels and reads sizes as 16 bits (-5 becomes 65531); a
  // window far beyond the screen overruns the software rasteriser's buffers. Both are held
  // to 1 .. the screen, whose size covers every monitor of the display.
  int maxW = glutGet(GLUT_INIT_STATE) ? glutGet(GLUT_SCREEN_WIDTH) : 0;
  int maxH = glutGet(GLUT_INIT_STATE) ? glutGet(GLUT_SCREEN_HEIGHT) : 0;
  if (maxW <= 0) maxW = ofMaxWindowSide;
  if (maxH <= 0) maxH = ofMaxWindowSide;
  int fitW = std::clamp(w, 1, std::min(maxW, ofMaxWindowSide));
  int fitH = std::clamp(h, 1, std::min(maxH, ofMaxWindowSide));
  if (fitW == w && fitH == h) return false;
  ofLog(OF_LOG_WARNING, "window: a window of %d x %d cannot be made on this display (%d x %d); using %d x %d", w, h,
        maxW, maxH, fitW, fitH);
  w = fitW;
  h = fitH;
  return true;
}

void ofAppWindowCreated(int glutWindow, int w, int h, int screenMode) {
  ofAppState fresh;
  fresh.app = state.app;
  fresh.targetRate = state.targetRate;
  state = fresh;
  state.window = glutWindow;
  state.width = state.drawnWidth = w;
  state.height = state.drawnHeight = h;
  state.posX = glutGet(GLUT_WINDOW_X);
  state.posY = glutGet(GLUT_WINDOW_Y);
  state.windowedX = state.posX;
  state.windowedY = state.posY;
  state.windowedW = w;
  state.windowedH = h;
  state.mode = screenMode;
  state.appliedMode = OF_WINDOW;
  installCallbacks();
}

void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode) {
  if (window == nullptr) std::fputs("[error] window: cannot open: no window object\n", stderr);
  if (window == nullptr || !window->setupOpenGL(w, h, screenMode)) {
    std::fflush(stdout);
    std::exit(1);
  }
}

void ofStartApp(ofBaseApp* app) {
  if (app == nullptr) return;
  state.app = app;
  state.ending = false;
  state.frameNum = 0;
  state.haveLastFrame = false;
  state.measuredRate = 0;
  state.nextFrame = Clock::time_point{};
  installCallbacks();
  app->setup();
  app->update();
}

bool ofStepFrame() {
  if (state.app == nullptr || state.ending) return false;
  pumpEvents();
  if (state.ending) return false;
  state.app->update();
  render();
  return !state.ending;
}

void ofEndApp() {
  ofBaseApp* app = state.app;
  if (app == nullptr) return;
  app->exit();
  state.app = nullptr;
  delete app;
}

void ofRunApp(ofBaseApp* app) {
  ofStartApp(app);
  state.running = true;
  while (!state.ending) {
    glutMainLoopEvent();  // window events, and the display step when one was asked for
    if (state.ending) break;
    // What the frame printed leaves in one write when standard output is not line-buffered.
    std::fflush(stdout);
    waitForNextFrame();
    state.app->update();
    if (haveWindow()) {
      glutSetWindow(state.window);
      glutPostRedisplay();
    }
  }
  endAndExit();
}

std::vector<unsigned char> ofReadWindowPixels(int x, int y, int w, int h) {
  std::vector<unsigned char> pixels;
  if (!haveWindow() || w <= 0 || h <= 0) return pixels;
  glutSetWindow(state.window);
  pixels.resize(static_cast<size_t>(w) * h * 3);
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Mesa's X drivers swap by copying, so the back buffer still holds the last frame; the
  // front buffer reads black while the window is not yet mapped.
  glReadBuffer(GL_BACK);
  // GL rows run bottom-up; the window's y runs down.
  glReadPixels(x, state.drawnHeight - y - h, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  std::vector<unsigned char> flipped(pixels.size());
  size_t row = static_cast<size_t>(w) * 3;
  for (int r = 0; r < h; ++r) {
    std::copy(pixels.begin() + r * row, pixels.begin() + (r + 1) * row, flipped.begin() + (h - 1 - r) * row);
  }
  return flipped;
}

void ofSetWindowTitle(const std::string& title) {
  if (!haveWindow()) return;
  glutSetWindow(state.window);
  glutSetWindowTitle(title.c_str());
}

void ofSetFullscreen(bool fullscreen) {
  int wanted = fullscreen ? OF_FULLSCREEN : OF_WINDOW;
  if (wanted == state.mode) return;
  if (fullscreen && state.appliedMode == OF_WINDOW) {
    state.windowedX = state.posX;
    state.windowedY = state.posY;
    state.windowedW = state.width;
    state.windowedH = state.height;
  }
  state.mode = wanted;
}

void ofToggleFullscreen() { ofSetFullscreen(state.mode != OF_FULLSCREEN); }

int ofGetWindowMode() { return state.mode; }

void ofSetWindowShape(int w, int h) {
  if (!haveWindow()) return;
  ofFitWindowSize(w, h);
  glutSetWindow(state.window);
  glutReshapeWindow(w, h);
  state.width = w;
  state.height = h;
  state.shapePending = true;
  state.pendingFrames = kPendingFrames;
}

void ofSetWindowPosition(int x, int y) {
  if (!haveWindow()) return;
  glutSetWindow(state.window);
  glutPositionWindow(x, y);
  state.posX = x;
  state.posY = y;
  state.posPending = true;
  state.pendingFrames = kPendingFrames;
}

int ofGetWindowPositionX() { return state.posX; }
int ofGetWindowPositionY() { return state.posY; }
int ofGetWidth() { return state.width; }
int ofGetHeight() { return state.height; }

int ofGetScreenWidth() { return glutGet(GLUT_INIT_STATE) ? glutGet(GLUT_SCREEN_WIDTH) : 0; }
int ofGetScreenHeight() { return glutGet(GLUT_INIT_STATE) ? glutGet(GLUT_SCREEN_HEIGHT) : 0; }

void ofHideCursor() {
  if (!haveWindow()) return;
  glutSetWindow(state.window);
  glutSetCursor(GLUT_CURSOR_NONE);
}

void ofShowCursor() {
  if (!haveWindow()) return;
  glutSetWindow(state.window);
  glutSetCursor(GLUT_CURSOR_LEFT_ARROW);
}

void ofSetFrameRate(int targetRate) {
  state.targetRate = targetRate;
  state.nextFrame = Clock::time_point{};
}

float ofGetFrameRate() { return state.measuredRate; }
int ofGetFrameNum() { return state.frameNum; }
