#include "ofAppGlutWindow.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ofAppState.h"
#include "ofConstants.h"

namespace {
bool creatingWindow = false;
bool initialising = false;
std::jmp_buf retryInit;

// freeglut would print its own line and exit; route its fatal errors to one clear line.
void onGlutError(const char* fmt, va_list ap) {
  // A busy X server refuses a connection now and then (EAGAIN): glutInit fails before it
  // has set anything up, so it can be tried again.
  if (initialising && std::strstr(fmt, "failed to open display") != nullptr) std::longjmp(retryInit, 1);
  std::fflush(stdout);
  std::fputs(creatingWindow ? "[error] window: cannot open: " : "[error] window: freeglut: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  std::exit(1);
}

// Xlib's own handlers print and call exit(), whose handlers then talk to the same display
// again. A lost or refusing display ends the program here: one line, status 1, no exit handlers.
[[noreturn]] void endOnXFault(const char* line) {
  std::fflush(stdout);
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

int onXIOError(Display* display) {
  char line[512];
  std::snprintf(line, sizeof line, "[error] window: lost the connection to the X display %s, ending\n",
                display != nullptr ? DisplayString(display) : "");
  endOnXFault(line);
}

int onXError(Display* display, XErrorEvent* event) {
  char what[256] = "";
  XGetErrorText(display, event->error_code, what, sizeof what);
  char line[512];
  std::snprintf(line, sizeof line, "[error] window: the X display %s refused a request (%s, request %d.%d), ending\n",
                DisplayString(display), what, event->request_code, event->minor_code);
  endOnXFault(line);
}

const char* displayName() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr ? name : "unset";
}

constexpr int kConnectTries = 10;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

bool displayReachable() {
  for (int i = 0; i < kConnectTries; ++i) {
    if (i > 0) pause();
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr) {
      XCloseDisplay(display);
      return true;
    }
  }
  return false;
}

bool initGlut() {
  // The program's own command line is not handed to GLUT.
  static char programName[] = "tamberlin";
  static char* argv[] = {programName, nullptr};
  static int argc = 1;
  static volatile int tries = 0;
  tries = 0;
  if (setjmp(retryInit) != 0) {
    if (++tries >= kConnectTries) {
      initialising = false;
      return false;
    }
    pause();
  }
  initialising = true;
  argc = 1;
  glutInit(&argc, argv);
  initialising = false;
  return true;
}
}  // namespace

bool ofAppGlutWindow::setupOpenGL(int w, int h, int screenMode) {
  if (!displayReachable()) {
    std::fprintf(stderr, "[error] window: cannot open: no X display reachable (DISPLAY=%s)\n", displayName());
    return false;
  }
  glutInitErrorFunc(onGlutError);
  if (glutGet(GLUT_INIT_STATE) == 0 && !initGlut()) {
    std::fprintf(stderr, "[error] window: cannot open: the X display %s refused the connection\n", displayName());
    return false;
  }
  // Closing the window ends the loop instead of the process, so the app can be deleted.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
    // Runs before freeglut's own exit handler (registered in glutInit), which closes windows.
    std::atexit(ofMarkExiting);
  }

  ofAppState& state = ofGetAppState();
  if (state.window != 0) {
    // A second set-up in one process (tests) replaces the window.
    glutSetWindow(state.window);
    glutCloseFunc(nullptr);
    glutDestroyWindow(state.window);
    state.window = 0;
  }

  creatingWindow = true;
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
  ofFitWindowSize(w, h);
  glutInitWindowSize(w, h);
  int id = glutCreateWindow("");
  creatingWindow = false;
  if (id <= 0) {
    std::fputs("[error] window: cannot open: GLUT made no window\n", stderr);
    return false;
  }
  ofAppWindowCreated(id, w, h, screenMode == OF_FULLSCREEN ? OF_FULLSCREEN : OF_WINDOW);
  return true;
}
