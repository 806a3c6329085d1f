/*
 * Helpers shared by the app tests. RecordingApp turns draw and mouse hooks into text log entries,
 * and stepUntil advances the openFrameworks loop one frame at a time until a condition holds or
 * time runs out. xdotool runs the command-line tool to synthesise input. The X11 helpers each open
 * their own short-lived display connection to query or message one window. Entries are plain
 * strings, so tests match them exactly or by prefix.
 */
#include "AppTestSupport.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// Records the colour of the window's top-left pixel as it stands before onDraw runs in this draw,
// then logs "draw".
void RecordingApp::draw() {
  unsigned char px[3] = {0, 0, 0};
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL rows count from the bottom, so row ofGetHeight() - 1 is the window's top row.
  glReadPixels(0, ofGetHeight() - 1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  colourAtDraw = std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]);
  log_.push_back("draw");
  if (onDraw) onDraw();
}

// Builds "name x y [button] at mouseX mouseY". A negative button leaves the button field out,
// which is how the bare "mouseReleased" style entries differ.
void RecordingApp::mouse(const char* name, int x, int y, int button) {
  std::string entry = std::string(name) + " " + std::to_string(x) + " " + std::to_string(y);
  if (button >= 0) entry += " " + std::to_string(button);
  entry += " at " + std::to_string(mouseX) + " " + std::to_string(mouseY);
  log_.push_back(entry);
}

std::vector<std::string> entriesStartingWith(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& e : log) {
    // compare with the prefix length handles entries shorter than the prefix; an empty prefix
    // matches every entry.
    if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
  }
  return found;
}

bool contains(const std::vector<std::string>& log, const std::string& entry) {
  for (const std::string& e : log) {
    if (e == entry) return true;
  }
  return false;
}

// The condition is checked before each frame, so nothing is stepped when it already holds. The
// function returns false only after the deadline passes without the condition holding. The 5 ms
// sleep gives X events time to arrive between frames.
bool stepUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ofStepFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The drawable of the current GLX context, which for an on-screen GLUT window is its X window id.
unsigned long currentXWindow() { return glXGetCurrentDrawable(); }

int xdotool(const std::string& args) {
  std::string command = "xdotool " + args + " >/dev/null 2>&1";
  // A busy X server turns a connection away now and then; nothing was sent then.
  int status = 0;
  // Up to 10 tries, 50 ms apart. The function returns the last exit status, which is non-zero if
  // every try failed.
  for (int i = 0; i < 10; ++i) {
    status = std::system(command.c_str());
    if (status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

namespace {
// Opens the default display named by DISPLAY and closes it when the helper returns, so no
// connection outlives a call.
struct XConnection {
  XConnection() : display(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Display* display;
};
}  // namespace

WindowBox windowGeometry(unsigned long window) {
  WindowBox g;
  XConnection x;
  if (x.display == nullptr) return g;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x.display, window, &attributes) == 0) return g;
  Window child;
  // Converts the window's 0,0 to root coordinates, so x,y is its screen position. On any earlier
  // failure, g is returned as default-constructed.
  XTranslateCoordinates(x.display, window, attributes.root, 0, 0, &g.x, &g.y, &child);
  g.width = attributes.width;
  g.height = attributes.height;
  return g;
}

std::string windowTitle(unsigned long window) {
  XConnection x;
  if (x.display == nullptr) return "";
  char* name = nullptr;
  std::string title;
  if (XFetchName(x.display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Sends the WM_DELETE_WINDOW client message a window manager would send on close. XFlush pushes it
// out before the connection is closed.
void sendCloseRequest(unsigned long window) {
  XConnection x;
  if (x.display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, window, False, NoEventMask, &event);
  XFlush(x.display);
}
