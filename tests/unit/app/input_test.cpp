/*
 * Drives a real GLUT window running RecordingApp with xdotool, then checks the text entries the
 * app logs for keys, clicks, drags and the wheel. SetUp places a 200 x 150 window at 40,30 and
 * focuses it. It parks the pointer at 100,75 and clears the log. Each test then calls stepUntil to
 * advance frames until the entry it waits for appears. Mouse entries end in "at" plus the
 * mouseX/mouseY stored when the hook ran, so tests can tell when the stored position changes.
 */
#include <gtest/gtest.h>

#include "ofAppGlutWindow.h"
#include "support/AppTestSupport.h"

namespace {
// One window object serves the whole process; each SetUp passes its address to ofSetupOpenGL.
ofAppGlutWindow window;

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ofSetupOpenGL(&window, 200, 150, OF_WINDOW);
    ofSetWindowPosition(40, 30);
    ofSetFrameRate(0);
    ofStartApp(new RecordingApp(log));
    xwin = currentXWindow();
    // Input waits until the X server reports the requested place and width. The drag test depends
    // on the window's origin being exactly 40,30.
    ASSERT_TRUE(stepUntil([&] {
      WindowBox g = windowGeometry(xwin);
      return g.x == 40 && g.y == 30 && g.width == 200;
    }));
    // Keys go to the focused window; with no window manager we focus it ourselves.
    xdotool("windowfocus " + std::to_string(xwin));
    // Moving to 1,1 first makes the move to 100,75 a real change, so a mouseMoved entry appears
    // even if the pointer already stood there.
    xdotool("mousemove 1 1");
    xdotool("mousemove --window " + std::to_string(xwin) + " 100 75");
    ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mouseMoved 100 75").empty(); }));
    // Cleared so that each test sees only the events it causes.
    log.clear();
  }
  void TearDown() override { ofEndApp(); }

  // Window id plus a trailing space, used as the prefix of window-relative xdotool coordinates.
  std::string win() const { return std::to_string(xwin) + " "; }

  std::vector<std::string> log;
  unsigned long xwin = 0;
};

TEST_F(Input, KeysArriveAsCharacterCodesOrSpecialCodesWithoutModifiers) {
  struct Case {
    const char* xdotoolKey;
    int expected;
  };
  // Plain keys give their character code (s 115, S 83), special keys give codes above 255 (F1 257,
  // Right 358), and ctrl+Home gives only Home's 362.
  const Case cases[] = {{"s", 115},   {"S", 83},        {"Right", 358},  {"Left", 356},     {"F1", 257},
                        {"F12", 268}, {"Page_Up", 360}, {"Insert", 364}, {"ctrl+Home", 362}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdotoolKey);
    log.clear();
    xdotool(std::string("key ") + c.xdotoolKey);
    // The release comes last, so once it is logged the press is in the log too.
    ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "keyReleased").empty(); }))
        << ::testing::PrintToString(entriesStartingWith(log, "key"));
    // Only the key itself: Shift and Ctrl give no press or release of their own. (The
    // release of 'S' may come as 's' when X has already let go of Shift.)
    EXPECT_EQ(entriesStartingWith(log, "keyPressed"),
              (std::vector<std::string>{"keyPressed " + std::to_string(c.expected)}));
    EXPECT_EQ(entriesStartingWith(log, "keyReleased").size(), 1u);
  }
}

TEST_F(Input, ClickReportsPressThenBothReleasesAtTheSameSpotAndUpdatesMouseAfterEachHook) {
  struct Case {
    int xButton;
    int glutButton;
  };
  // X buttons 1 to 3 map to GLUT buttons 0 to 2.
  for (Case c : {Case{1, 0}, Case{2, 1}, Case{3, 2}}) {
    SCOPED_TRACE(c.xButton);
    log.clear();
    xdotool("mousemove --window " + win() + "20 30");
    xdotool("click " + std::to_string(c.xButton));
    // The bare "mouseReleased" entry is logged after the positioned one, so waiting for it ensures
    // both release hooks have run.
    ASSERT_TRUE(stepUntil([&] { return contains(log, "mouseReleased"); }));
    std::string b = std::to_string(c.glutButton);
    // The move arrives with the previous position (100 75) still stored.
    EXPECT_EQ(entriesStartingWith(log, "mouse"),
              (std::vector<std::string>{"mouseMoved 20 30 at 100 75", "mousePressed 20 30 " + b + " at 20 30",
                                        "mouseReleased 20 30 " + b + " at 20 30", "mouseReleased"}));
    // Returning to 100,75 makes the next case's move log "at 100 75" again.
    xdotool("mousemove --window " + win() + "100 75");
    ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mouseMoved 100 75").empty(); }));
  }
}

TEST_F(Input, DragReportsTheButtonOfThePressAndLeavesTheWindowUnclamped) {
  // The press happens at 100,75, where SetUp left the pointer.
  xdotool("mousedown 1");
  ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mousePressed").empty(); }));
  xdotool("mousemove --window " + win() + "120 80");
  ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mouseDragged 120 80").empty(); }));
  xdotool("mousemove 30 25");  // the window sits at 40, 30
  // Screen 30,25 minus the window origin 40,30 gives -10,-5, so positions outside the window are
  // reported as they are, not clamped.
  ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mouseDragged -10 -5").empty(); }));
  xdotool("mouseup 1");
  ASSERT_TRUE(stepUntil([&] { return contains(log, "mouseReleased"); }));

  EXPECT_EQ(entriesStartingWith(log, "mouse"),
            (std::vector<std::string>{"mousePressed 100 75 0 at 100 75", "mouseDragged 120 80 0 at 100 75",
                                      "mouseDragged -10 -5 0 at 120 80", "mouseReleased -10 -5 0 at -10 -5",
                                      "mouseReleased"}));
}

TEST_F(Input, KeysLeaveTheMousePositionAndTheWheelIsIgnored) {
  // In X, buttons 4 and 5 are wheel steps; the check below shows they add no mouse entries.
  xdotool("click 4");
  xdotool("click 5");
  xdotool("key a");
  ASSERT_TRUE(stepUntil([&] { return contains(log, "keyReleased 97"); }));
  EXPECT_TRUE(entriesStartingWith(log, "mouse").empty());
  // This move is logged "at 100 75", which shows that the key press before it left mouseX/mouseY
  // untouched.
  xdotool("mousemove --window " + win() + "5 6");
  xdotool("key b");
  ASSERT_TRUE(stepUntil([&] { return contains(log, "keyReleased 98"); }));
  xdotool("key Escape");
  ASSERT_TRUE(stepUntil([&] { return contains(log, "keyPressed 27"); }));
  ofEndApp();
  // mouseX/Y are checked through the next mouse event's "at" part.
  EXPECT_EQ(entriesStartingWith(log, "mouse"), (std::vector<std::string>{"mouseMoved 5 6 at 100 75"}));
}
}  // namespace
