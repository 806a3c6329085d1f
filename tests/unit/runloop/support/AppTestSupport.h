#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ofAppRunner.h"

// An app that writes every hook call into a shared log, with the mouse fields as they
// were while the hook ran, e.g. "mousePressed 10 20 0 at 0 0".
class RecordingApp : public ofBaseApp {
 public:
  explicit RecordingApp(std::vector<std::string>& log) : log_(log) {}
  ~RecordingApp() override { log_.push_back("destroyed"); }

  void setup() override { log_.push_back("setup"); }
  void update() override { log_.push_back("update"); }
  void draw() override;
  void exit() override { log_.push_back("exit"); }
  void keyPressed(int key) override { log_.push_back("keyPressed " + std::to_string(key)); }
  void keyReleased(int key) override { log_.push_back("keyReleased " + std::to_string(key)); }
  void mouseMoved(int x, int y) override { mouse("mouseMoved", x, y, -1); }
  void mouseDragged(int x, int y, int button) override { mouse("mouseDragged", x, y, button); }
  void mousePressed(int x, int y, int button) override { mouse("mousePressed", x, y, button); }
  void mouseReleased(int x, int y, int button) override { mouse("mouseReleased", x, y, button); }
  void mouseReleased() override { log_.push_back("mouseReleased"); }

  // Colour of the back buffer's top-left pixel when draw began, as "r g b".
  std::string colourAtDraw;
  std::function<void()> onDraw;

 private:
  void mouse(const char* name, int x, int y, int button);
  std::vector<std::string>& log_;
};

// Entries of the log that start with prefix.
std::vector<std::string> entriesStartingWith(const std::vector<std::string>& log, const std::string& prefix);
bool contains(const std::vector<std::string>& log, const std::string& entry);

// Steps frames until done() holds or about five seconds have passed.
bool stepUntil(const std::function<bool()>& done, double seconds = 5.0);

// The X window behind the GLUT window (the current GL drawable).
unsigned long currentXWindow();
// Runs "xdotool <args>" and returns its exit status.
int xdotool(const std::string& args);

struct WindowBox {
  int x = 0, y = 0, width = 0, height = 0;
};
WindowBox windowGeometry(unsigned long window);
std::string windowTitle(unsigned long window);
// Input sent straight to one window, with its own coordinates and modifier state, so that
// tests sharing one X server cannot move each other's pointer or focus. x, y are window
// coordinates; state is an X modifier/button mask (ShiftMask, Button1Mask, ...).
// X's masks, here so tests need not include Xlib (its macros clash with gtest).
constexpr unsigned kShiftMask = 1u << 0, kControlMask = 1u << 2, kButton1Mask = 1u << 8, kButton3Mask = 1u << 10;
void sendKey(unsigned long window, const char* keysymName, bool press, unsigned state = 0);
void sendButton(unsigned long window, int xButton, bool press, int x, int y, unsigned state = 0);
void sendMotion(unsigned long window, int x, int y, unsigned state = 0);

// Asks X, on a connection of its own, to resize the window to 0 x 0, which X refuses.
void requestZeroSizedWindow(unsigned long window);

// What a window manager sends when the close box is clicked.
void sendCloseRequest(unsigned long window);
