/*
 * Run-loop tests of the GLUT window, each comparing what the app reports with what the X server
 * says of the same window. The fixture's start() sets up a 200 x 100 window on one shared
 * ofAppGlutWindow, starts a RecordingApp on the fixture's log and notes the X window. TearDown
 * ends the app after every test. The app's getters are checked at once, while server-side checks
 * poll with stepUntil as frames step, since X applies changes later.
 */
#include <gtest/gtest.h>

#include "ofAppGlutWindow.h"
#include "ofGraphics.h"
#include "support/AppTestSupport.h"

namespace {
ofAppGlutWindow window;

class Window : public ::testing::Test {
 protected:
  void start(int screenMode = OF_WINDOW) {
    ofSetupOpenGL(&window, 200, 100, screenMode);
    ofSetFrameRate(0);
    ofStartApp(new RecordingApp(log));
    // Read after ofStartApp, when the window's GL context is current.
    xwin = currentXWindow();
  }
  void TearDown() override { ofEndApp(); }

  bool stepUntilGeometry(int x, int y, int w, int h) {
    return stepUntil([&] {
      WindowBox g = windowGeometry(xwin);
      return g.x == x && g.y == y && g.width == w && g.height == h;
    });
  }

  std::vector<std::string> log;
  unsigned long xwin = 0;
};

TEST_F(Window, OpensUntitledAtTheAskedSizeAndTakesATitle) {
  start();
  // The first size can reach X some frames late, so the width is awaited before the rest is
  // checked.
  ASSERT_TRUE(stepUntil([&] { return windowGeometry(xwin).width == 200; }));
  EXPECT_EQ(windowGeometry(xwin).height, 100);
  EXPECT_EQ(windowTitle(xwin), "");
  EXPECT_EQ(ofGetWindowMode(), OF_WINDOW);

  ofSetWindowTitle("Tamberlin test");
  ofStepFrame();
  EXPECT_EQ(windowTitle(xwin), "Tamberlin test");
}

TEST_F(Window, ShapeAndPositionCountAtOnceAndLandOnTheWindow) {
  start();
  ofSetWindowShape(160, 120);
  ofSetWindowPosition(70, 60);
  // Set-up opens a camera at this size right away, before the window has changed.
  EXPECT_EQ(ofGetWidth(), 160);
  EXPECT_EQ(ofGetHeight(), 120);
  EXPECT_EQ(ofGetWindowPositionX(), 70);
  EXPECT_EQ(ofGetWindowPositionY(), 60);

  // The window's own notices of its first size and place must not undo the request, not
  // even for a frame.
  std::vector<std::string> seen;
  auto note = [&] {
    std::string now = std::to_string(ofGetWidth()) + "x" + std::to_string(ofGetHeight()) + "+" +
                      std::to_string(ofGetWindowPositionX()) + "+" + std::to_string(ofGetWindowPositionY());
    // Only changes are kept, so a single entry at the end means the app's size and place never
    // left the request.
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  };
  note();
  ASSERT_TRUE(stepUntil([&] {
    note();
    WindowBox g = windowGeometry(xwin);
    return g.x == 70 && g.y == 60 && g.width == 160 && g.height == 120;
  }));
  // Five more frames catch a late notice that would undo the request after X has settled.
  for (int i = 0; i < 5; ++i) {
    ofStepFrame();
    note();
  }
  EXPECT_EQ(seen, std::vector<std::string>{"160x120+70+60"});

  // Drawing follows the new size: the bottom-right pixel is the background.
  ofBackground(1, 2, 3);
  ofStepFrame();
  EXPECT_EQ(ofReadWindowPixels(159, 119, 1, 1), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(Window, FullScreenCoversTheScreenFromTheNextFrameAndGoesBack) {
  start();
  ofSetWindowPosition(30, 40);
  // The windowed place is settled first, so leaving full screen has a known box to return to.
  ASSERT_TRUE(stepUntilGeometry(30, 40, 200, 100));
  int screenW = ofGetScreenWidth(), screenH = ofGetScreenHeight();
  ASSERT_GT(screenW, 200);
  ASSERT_GT(screenH, 100);

  ofSetFullscreen(true);
  EXPECT_EQ(ofGetWindowMode(), OF_FULLSCREEN);
  ASSERT_TRUE(stepUntilGeometry(0, 0, screenW, screenH));
  EXPECT_EQ(ofGetWidth(), screenW);
  EXPECT_EQ(ofGetHeight(), screenH);

  ofToggleFullscreen();
  EXPECT_EQ(ofGetWindowMode(), OF_WINDOW);
  ASSERT_TRUE(stepUntilGeometry(30, 40, 200, 100));
  EXPECT_EQ(ofGetWidth(), 200);
}

TEST_F(Window, OpensFullScreenWhenAskedAtSetUp) {
  start(OF_FULLSCREEN);
  EXPECT_EQ(ofGetWindowMode(), OF_FULLSCREEN);
  EXPECT_TRUE(stepUntilGeometry(0, 0, ofGetScreenWidth(), ofGetScreenHeight()));
}

TEST_F(Window, SizesXCannotGiveAreBroughtToTheNearestItCan) {
  start();
  int screenW = ofGetScreenWidth(), screenH = ofGetScreenHeight();
  // Each case is an asked size and the size expected. Sides below 1 become 1, and sides past the
  // screen become the screen's. For example, 800 x 0 gives 800 x 1, and screenW + 1 x 50 gives
  // screenW x 50. The last two cases are sizes X can give and must pass unchanged.
  struct Case {
    int w, h;
    int wantW, wantH;
  } cases[] = {
      {0, 0, 1, 1},
      {800, 0, 800, 1},
      {-1, -1, 1, 1},
      {-5, 600, 1, 600},
      {32767, 32767, screenW, screenH},
      {65535, 65535, screenW, screenH},
      {screenW + 1, 50, screenW, 50},
      {screenW, screenH, screenW, screenH},
      {1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    testing::internal::CaptureStderr();
    ofSetWindowShape(c.w, c.h);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ofGetWidth(), c.wantW);
    EXPECT_EQ(ofGetHeight(), c.wantH);
    bool changed = c.w != c.wantW || c.h != c.wantH;
    // The warning appears exactly when a side was changed.
    EXPECT_EQ(err.find("cannot be made on this display") != std::string::npos, changed) << err;
    // The current x and y are passed back, so only the size is awaited.
    EXPECT_TRUE(stepUntilGeometry(windowGeometry(xwin).x, windowGeometry(xwin).y, c.wantW, c.wantH));
    // The window keeps drawing at its new size.
    ofBackground(4, 5, 6);
    ofStepFrame();
    EXPECT_EQ(ofReadWindowPixels(c.wantW - 1, c.wantH - 1, 1, 1), (std::vector<unsigned char>{4, 5, 6}));
  }
}

TEST_F(Window, AWindowOpenedAtAnImpossibleSizeOpensAtTheNearest) {
  // Set up by hand, since start() always asks for 200 x 100. Here 0 x -3 must open at 1 x 1.
  ofSetupOpenGL(&window, 0, -3, OF_WINDOW);
  ofSetFrameRate(0);
  ofStartApp(new RecordingApp(log));
  xwin = currentXWindow();
  EXPECT_EQ(ofGetWidth(), 1);
  EXPECT_EQ(ofGetHeight(), 1);
  EXPECT_TRUE(stepUntil([&] { return windowGeometry(xwin).width == 1 && windowGeometry(xwin).height == 1; }));
}

TEST_F(Window, CursorCanBeHiddenAndShown) {
  start();
  ofHideCursor();
  EXPECT_TRUE(ofStepFrame());
  ofShowCursor();
  EXPECT_TRUE(ofStepFrame());
}
}  // namespace
