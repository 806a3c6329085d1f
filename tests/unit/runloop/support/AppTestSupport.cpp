/*
 * A RecordingApp that turns each hook call into a string in a log owned by the caller, search
 * helpers for that log, and a frame stepper with a deadline. Xlib helpers read a window's geometry
 * and title, or send it close requests, a resize, and synthetic key, button and motion events.
 * Most helpers share one Display through XConnection, opened lazily and never closed. When no
 * display can be had they return zeros or an empty string quietly. Events go straight to the
 * window with XSendEvent, so the real pointer and focus stay where they are.
 */
#include "AppTestSupport.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

void RecordingApp::draw() {
  unsigned char px[3] = {0, 0, 0};
  // GL's origin is bottom-left, so row height-1 is the top row. Pack alignment 1 lets the single
  // RGB pixel fill the 3-byte array with no row padding. The read comes before onDraw runs, so it
  // gives what the back buffer held as draw began.
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, ofGetHeight() - 1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
  colourAtDraw = std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]);
  log_.push_back("draw");
  if (onDraw) onDraw();
}

void RecordingApp::mouse(const char* name, int x, int y, int button) {
  std::string entry = std::string(name) + " " + std::to_string(x) + " " + std::to_string(y);
  if (button >= 0) entry += " " + std::to_string(button);
  entry += " at " + std::to_string(mouseX) + " " + std::to_string(mouseY);
  log_.push_back(entry);
}

std::vector<std::string> entriesStartingWith(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& e : log) {
    // Only the first prefix.size() characters are compared. An entry shorter than the prefix
    // compares unequal, and an empty prefix matches every entry.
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

bool stepUntil(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // done is checked before each frame, so a condition that already holds returns true with no
  // frame stepped. The deadline is tested only after a failed check, and each frame is followed by
  // a 5 ms sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ofStepFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

unsigned long currentXWindow() { return glXGetCurrentDrawable(); }

int xdotool(const std::string& args) {
  std::string command = "xdotool " + args + " >/dev/null 2>&1";
  // A busy X server turns a connection away now and then; nothing was sent then.
  int status = 0;
  // Up to ten tries, 50 ms apart. The last std::system status is returned, which is nonzero if
  // every try failed.
  for (int i = 0; i < 10; ++i) {
    status = std::system(command.c_str());
    if (status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

namespace {
// One connection of the tests' own, kept open: a busy X server turns a new connection
// away now and then.
struct XConnection {
  XConnection() {
    // The first helper to need it opens it, and every later one reuses it. If all 40 tries (about
    // two seconds) fail, shared stays null and the next construction tries again.
    static Display* shared = nullptr;
    for (int i = 0; shared == nullptr && i < 40; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shared = XOpenDisplay(nullptr);
    }
    display = shared;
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
  // Translating the window's origin to the root gives its place on the screen. attributes.x and y
  // would give it relative to the parent only.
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

void sendCloseRequest(unsigned long window) {
  XConnection x;
  if (x.display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // A WM_PROTOCOLS client message of format 32 with WM_DELETE_WINDOW in its first data word is the
  // ICCCM close request. With an empty event mask, XSendEvent delivers it to the client that
  // created the window.
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, window, False, NoEventMask, &event);
  XFlush(x.display);
}

void requestZeroSizedWindow(unsigned long window) {
  // A connection of its own: the shared one may have been opened by a parent process.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XResizeWindow(display, window, 0, 0);
  XSync(display, False);
  XCloseDisplay(display);
}

namespace {
void fillCommon(Display* display, Window window, int x, int y, Window& root, Window& subwindow, Time& time, int& outX,
                int& outY, int& rootX, int& rootY, Bool& sameScreen) {
  root = DefaultRootWindow(display);
  subwindow = None;
  time = CurrentTime;
  outX = x;
  outY = y;
  Window child;
  XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child);
  sameScreen = True;
}
}  // namespace

void sendKey(unsigned long window, const char* keysymName, bool press, unsigned state) {
  XConnection x;
  if (x.display == nullptr) return;
  XEvent event{};
  XKeyEvent& k = event.xkey;
  k.type = press ? KeyPress : KeyRelease;
  k.display = x.display;
  k.window = window;
  fillCommon(x.display, window, 1, 1, k.root, k.subwindow, k.time, k.x, k.y, k.x_root, k.y_root, k.same_screen);
  k.state = state;
  k.keycode = XKeysymToKeycode(x.display, XStringToKeysym(keysymName));
  XSendEvent(x.display, window, True, press ? KeyPressMask : KeyReleaseMask, &event);
  XFlush(x.display);
}

void sendButton(unsigned long window, int xButton, bool press, int px, int py, unsigned state) {
  XConnection x;
  if (x.display == nullptr) return;
  XEvent event{};
  XButtonEvent& b = event.xbutton;
  b.type = press ? ButtonPress : ButtonRelease;
  b.display = x.display;
  b.window = window;
  fillCommon(x.display, window, px, py, b.root, b.subwindow, b.time, b.x, b.y, b.x_root, b.y_root, b.same_screen);
  b.state = state;
  b.button = static_cast<unsigned>(xButton);
  XSendEvent(x.display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
  XFlush(x.display);
}

void sendMotion(unsigned long window, int px, int py, unsigned state) {
  XConnection x;
  if (x.display == nullptr) return;
  XEvent event{};
  XMotionEvent& m = event.xmotion;
  m.type = MotionNotify;
  m.display = x.display;
  m.window = window;
  fillCommon(x.display, window, px, py, m.root, m.subwindow, m.time, m.x, m.y, m.x_root, m.y_root, m.same_screen);
  m.state = state;
  m.is_hint = NotifyNormal;
  // Any nonzero state, even a modifier alone, sends this under ButtonMotionMask. Only state 0 goes
  // as plain pointer motion.
  XSendEvent(x.display, window, True, state != 0 ? ButtonMotionMask : PointerMotionMask, &event);
  XFlush(x.display);
}
