/*
 * Runs ofRunApp, which ends the process, in a forked child. The child's stdout and stderr go to
 * files named by its pid, and finish reads them back once it exits. The parent finds the child's
 * window by a unique title through xdotool and sends Escape or a close request. It then checks the
 * exit status and the printed order of setup, key, exit and destructor. Two more tests expect
 * status 1 and one error line: one after an X error from a zero-sized window request, one when no
 * display is reachable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ofAppGlutWindow.h"
#include "support/AppTestSupport.h"

// ofRunApp ends the process, so these run it in a child.
namespace {
// Each hook prints a line to stdout, which the child redirects to a file, so the parent can read
// the order of calls. setup sets the title that findWindow searches for.
class PrintingApp : public ofBaseApp {
 public:
  explicit PrintingApp(std::string title) : title_(std::move(title)) {}
  ~PrintingApp() override { std::puts("destructor ran"); }
  void setup() override {
    ofSetWindowTitle(title_);
    ofSetFrameRate(30);
    std::puts("setup");
  }
  void keyPressed(int key) override { std::printf("key %d\n", key); }
  void exit() override { std::puts("exit"); }

 private:
  std::string title_;
};

struct Child {
  pid_t pid = -1;
  std::string out, err;
  int status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a child that runs an app titled title; display overrides DISPLAY when given.
Child startChild(const std::string& title, const char* display = nullptr, ofBaseApp* app = nullptr) {
  // Flushes every stream before fork, so output still buffered in the parent is not written a
  // second time by the child.
  std::fflush(nullptr);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    // The child's getpid equals the pid fork returned to the parent, so finish builds the same
    // file names.
    std::string base = "/tmp/tk_app_run_" + std::to_string(getpid());
    int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    if (display != nullptr) setenv("DISPLAY", display, 1);
    // Static so the window outlives ofRunApp, which never returns here.
    static ofAppGlutWindow window;
    ofSetupOpenGL(&window, 160, 120, OF_WINDOW);
    ofRunApp(app != nullptr ? app : new PrintingApp(title));
    _exit(99);  // not reached
  }
  return c;
}

// Waits a few seconds for the child to end; kills it if it does not.
void finish(Child& c) {
  // 1000 rounds of 5 ms give the child about 5 s. After SIGKILL a blocking waitpid still fills
  // status.
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(c.pid, &c.status, WNOHANG) == c.pid) break;
    if (i == 999) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &c.status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The files are read only after the child has ended, so everything it flushed at exit is
  // present.
  std::string base = "/tmp/tk_app_run_" + std::to_string(c.pid);
  c.out = readFile(base + ".out");
  c.err = readFile(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
}

// The child's window, found by its title; empty when it did not show within a few seconds.
std::string findWindow(const std::string& title) {
  // ^ and $ make xdotool match the whole title, not any window name containing it; its stderr is
  // discarded.
  std::string command = "xdotool search --name '^" + title + "$' 2>/dev/null";
  for (int i = 0; i < 100; ++i) {
    FILE* p = popen(command.c_str(), "r");
    char line[64] = {0};
    bool got = p != nullptr && std::fgets(line, sizeof line, p) != nullptr;
    if (p != nullptr) pclose(p);
    // strtoul reads the first window id xdotool printed, dropping the newline from fgets.
    if (got) return std::to_string(std::strtoul(line, nullptr, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

// The test process's pid in the title keeps concurrent runs from finding each other's windows.
std::string uniqueTitle(const char* what) { return std::string("tk-app-") + what + "-" + std::to_string(getpid()); }

TEST(RunApp, EscapeRunsKeyPressedThenExitThenTheDestructorAndEndsWithStatusZero) {
  std::string title = uniqueTitle("escape");
  Child c = startChild(title);
  std::string xwin = findWindow(title);
  ASSERT_FALSE(xwin.empty());
  xdotool("key --window " + xwin + " Escape");
  finish(c);
  ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  // Key 27 comes before exit, and the destructor prints last.
  EXPECT_EQ(c.out, "setup\nkey 27\nexit\ndestructor ran\n");
}

TEST(RunApp, TheCloseBoxRunsExitThenTheDestructorAndEndsWithStatusZero) {
  std::string title = uniqueTitle("close");
  Child c = startChild(title);
  std::string xwin = findWindow(title);
  ASSERT_FALSE(xwin.empty());
  sendCloseRequest(std::strtoul(xwin.c_str(), nullptr, 10));
  finish(c);
  ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  EXPECT_EQ(c.out, "setup\nexit\ndestructor ran\n");
}

// Asks X for a window of no pixels behind the toolkit's back, in its first frame.
class RefusedRequestApp : public PrintingApp {
 public:
  using PrintingApp::PrintingApp;
  void update() override {
    // The request is sent once, in the first update, and the child is left to end by itself
    // without any input.
    if (!asked) requestZeroSizedWindow(currentXWindow());
    asked = true;
  }
  bool asked = false;
};

TEST(RunApp, AnXErrorEndsWithOneErrorLineAndStatusOneAndNoOrderlyEnd) {
  std::string title = uniqueTitle("xerror");
  Child c = startChild(title, nullptr, new RefusedRequestApp(title));
  finish(c);
  ASSERT_TRUE(WIFEXITED(c.status)) << c.err;
  EXPECT_EQ(WEXITSTATUS(c.status), 1);
  // Only setup printed: neither exit nor the destructor ran, so the run ended without an orderly
  // end.
  EXPECT_EQ(c.out, "setup\n");
  EXPECT_NE(c.err.find("[error] window: the X display"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("refused a request (BadValue"), std::string::npos) << c.err;
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
}

TEST(RunApp, NoReachableDisplayGivesOneErrorLineAndStatusOne) {
  // ":4711" is used as a display no X server answers, so opening it fails.
  Child c = startChild("unused", ":4711");
  finish(c);
  ASSERT_TRUE(WIFEXITED(c.status));
  EXPECT_EQ(WEXITSTATUS(c.status), 1);
  // The whole of stderr must be this one line, naming the DISPLAY value that was tried.
  EXPECT_EQ(c.err, "[error] window: cannot open: no X display reachable (DISPLAY=:4711)\n");
  EXPECT_EQ(c.out, "");
}
}  // namespace
