#include <GL/gl.h>
#include <gtest/gtest.h>

#include "ofAppGlutWindow.h"
#include "ofGraphics.h"
#include "support/AppTestSupport.h"

namespace {
ofAppGlutWindow window;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ofSetupOpenGL(&window, 120, 90, OF_WINDOW);
    ofSetFrameRate(0);
    ofBackground(10, 200, 30);
    app = new RecordingApp(log);
  }
  void TearDown() override { ofEndApp(); }

  // Steps until a frame reports the end; false when none did within a few seconds.
  bool stepUntilEnd() {
    bool ended = false;
    stepUntil([&] { return ended = !ofStepFrame(); });
    return ended;
  }

  std::vector<std::string> log;
  RecordingApp* app = nullptr;
};

TEST_F(Lifecycle, SetupAndOneUpdateThenEachFrameUpdatesClearsAndDraws) {
  // Something other than the background in the top-left corner, so a missing clear shows.
  app->onDraw = [] {
    ofSetColor(255, 0, 255);
    ofRect(0, 0, 4, 4);
  };
  ofStartApp(app);
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "update"}));
  EXPECT_EQ(ofGetFrameNum(), 0);

  ASSERT_TRUE(ofStepFrame());
  ASSERT_TRUE(ofStepFrame());
  ASSERT_TRUE(ofStepFrame());
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "update", "update", "draw", "update", "draw", "update", "draw"}));
  EXPECT_EQ(app->colourAtDraw, "10 200 30");
  EXPECT_EQ(ofGetFrameNum(), 3);
  EXPECT_GT(ofGetFrameRate(), 0.0f);

  ofEndApp();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"exit", "destroyed"}));
}

TEST_F(Lifecycle, ReadsBackTheLastFrameTopRowFirst) {
  app->onDraw = [] {
    ofSetHexColor(0xff0000);
    ofRect(20, 10, 10, 5);
  };
  ofStartApp(app);
  ASSERT_TRUE(ofStepFrame());

  std::vector<unsigned char> px = ofReadWindowPixels(20, 9, 2, 7);
  ASSERT_EQ(px.size(), 2u * 7u * 3u);
  auto at = [&](int x, int y) {
    size_t i = (static_cast<size_t>(y) * 2 + x) * 3;
    return std::vector<int>{px[i], px[i + 1], px[i + 2]};
  };
  const std::vector<int> background{10, 200, 30}, red{255, 0, 0};
  EXPECT_EQ(at(0, 0), background);  // the row above the rectangle
  EXPECT_EQ(at(0, 1), red);
  EXPECT_EQ(at(1, 5), red);
  EXPECT_EQ(at(1, 6), background);  // the row below it

  // The background colour set while running applies from the next frame.
  ofBackground(0, 0, 255);
  ASSERT_TRUE(ofStepFrame());
  EXPECT_EQ(ofReadWindowPixels(119, 89, 1, 1), (std::vector<unsigned char>{0, 0, 255}));
}

TEST_F(Lifecycle, EscapeEndsTheLoopAfterKeyPressed) {
  ofStartApp(app);
  ASSERT_TRUE(ofStepFrame());
  unsigned long xwin = currentXWindow();
  sendKey(xwin, "Escape", true);
  sendKey(xwin, "Escape", false);
  ASSERT_TRUE(stepUntilEnd());

  EXPECT_EQ(log.back(), "keyPressed 27");  // no update or draw after it
  EXPECT_FALSE(ofStepFrame());
  ofEndApp();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"keyPressed 27", "exit", "destroyed"}));
}

TEST_F(Lifecycle, TheCloseBoxEndsTheLoopAndTheAppIsDeleted) {
  ofStartApp(app);
  ASSERT_TRUE(ofStepFrame());
  sendCloseRequest(currentXWindow());
  ASSERT_TRUE(stepUntilEnd());
  EXPECT_TRUE(entriesStartingWith(log, "key").empty());

  // The window is gone: window calls are harmless from here on.
  ofSetWindowTitle("gone");
  ofSetWindowShape(50, 50);
  ofHideCursor();
  EXPECT_TRUE(ofReadWindowPixels(0, 0, 1, 1).empty());

  ofEndApp();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"exit", "destroyed"}));
}
}  // namespace
