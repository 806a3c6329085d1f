/*
 * Drives a GLUT window with synthetic X events and checks which RecordingApp hooks run, in what
 * order and with what values. SetUp opens a 200 by 150 window and starts the app. It then waits
 * for the window's width and for a logged motion to 100,75, and clears the log, so each test
 * starts from a known mouse position. Tests send events, step frames until a marker entry is
 * logged, then compare the entries that match a prefix.
 */
#include <gtest/gtest.h>

#include "ofAppGlutWindow.h"
#include "support/AppTestSupport.h"

namespace {
// One window object serves every test; each SetUp calls ofSetupOpenGL on it again.
ofAppGlutWindow window;

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ofSetupOpenGL(&window, 200, 150, OF_WINDOW);
    ofSetFrameRate(0);
    ofStartApp(new RecordingApp(log));
    xwin = currentXWindow();
    // Events sent before the window has its requested width could miss it, so setup waits for the
    // geometry first.
    ASSERT_TRUE(stepUntil([&] { return windowGeometry(xwin).width == 200; }));
    sendMotion(xwin, 100, 75);
    // This motion sets the position "100 75" that the click test expects as the first previous
    // position.
    ASSERT_TRUE(stepUntil([&] { return !entriesStartingWith(log, "mouseMoved 100 75").empty(); }));
    log.clear();
  }
  void TearDown() override { ofEndApp(); }

  void stepUntilLogged(const std::string& entry) {
    // stepUntil's result is asserted, and the message names the entry that never appeared.
    ASSERT_TRUE(stepUntil([&] { return contains(log, entry); })) << "waiting for " << entry;
  }

  std::vector<std::string> log;
  unsigned long xwin = 0;
};

TEST_F(Input, KeysArriveAsCharacterCodesOrSpecialCodesAndModifiersAloneAreNotReported) {
  struct Case {
    const char* keysym;
    unsigned state;
    int expected;
  };
  // 115 and 83 are the ASCII codes of s and S. The other keys map to codes above 255. Home with
  // Control checks that a modifier leaves a special code alone. Escape comes last because it ends
  // the app.
  const Case cases[] = {{"s", 0, 115},     {"s", kShiftMask, 83}, {"Right", 0, 358},
                        {"Left", 0, 356},  {"F1", 0, 257},        {"F12", 0, 268},
                        {"Prior", 0, 360}, {"Insert", 0, 364},    {"Home", kControlMask, 362},
                        {"Escape", 0, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym + std::string(c.state ? " with a modifier" : ""));
    log.clear();
    const char* modifier = c.state == kShiftMask ? "Shift_L" : "Control_L";
    if (c.state != 0) sendKey(xwin, modifier, true);
    sendKey(xwin, c.keysym, true, c.state);
    sendKey(xwin, c.keysym, false, c.state);
    if (c.state != 0) sendKey(xwin, modifier, false, c.state);
    sendKey(xwin, "z", true);  // a marker: everything before it has been handled
    // After Escape no hook runs, so the "z" marker is never logged and the test waits for Escape's
    // own press instead.
    stepUntilLogged(c.expected == 27 ? "keyPressed 27" : "keyPressed 122");
    std::string key = std::to_string(c.expected);
    // Shift_L and Control_L produce no entries, so only the key's press, its release and the
    // marker remain.
    std::vector<std::string> expected{"keyPressed " + key, "keyReleased " + key, "keyPressed 122"};
    // Escape ends the app: events after it reach no hook. (It comes last: the events left
    // unhandled would reach the next app.)
    if (c.expected == 27) expected = {"keyPressed 27"};
    EXPECT_EQ(entriesStartingWith(log, "key"), expected);
  }
}

TEST_F(Input, ClickReportsPressThenBothReleasesAndStoresThePositionAfterEachHook) {
  struct Case {
    int xButton;
    int button;
    int x, y;
  };
  std::string previous = "100 75";
  // X buttons 1, 2 and 3 are expected as buttons 0, 1 and 2. The positions include the window's
  // corners 0,0 and 199,149.
  for (Case c : {Case{1, 0, 20, 30}, Case{2, 1, 0, 0}, Case{3, 2, 199, 149}}) {
    SCOPED_TRACE(c.xButton);
    log.clear();
    sendMotion(xwin, c.x, c.y);
    sendButton(xwin, c.xButton, true, c.x, c.y);
    sendButton(xwin, c.xButton, false, c.x, c.y);
    stepUntilLogged("mouseReleased");
    std::string at = std::to_string(c.x) + " " + std::to_string(c.y);
    std::string b = std::to_string(c.button);
    // Each hook still sees the previous event's position in mouseX/mouseY.
    EXPECT_EQ(
        entriesStartingWith(log, "mouse"),
        (std::vector<std::string>{"mouseMoved " + at + " at " + previous, "mousePressed " + at + " " + b + " at " + at,
                                  "mouseReleased " + at + " " + b + " at " + at, "mouseReleased"}));
    // The next case's motion hook must still see this case's position as the stored one.
    previous = at;
  }
}

TEST_F(Input, DragReportsTheButtonOfThePressUnclampedAndTheWheelIsIgnored) {
  sendButton(xwin, 3, true, 100, 75);
  // Motion with button 3 held is reported as a drag of button 2, the press's button. Moving to
  // -10,-5 outside the window is reported as is.
  sendMotion(xwin, 120, 80, kButton3Mask);
  sendMotion(xwin, -10, -5, kButton3Mask);
  // X button 4 is expected to give no entry at all, so only press, two drags and the releases
  // appear.
  sendButton(xwin, 4, true, -10, -5, kButton3Mask);  // wheel
  sendButton(xwin, 4, false, -10, -5, kButton3Mask);
  sendButton(xwin, 3, false, -10, -5, kButton3Mask);
  stepUntilLogged("mouseReleased");

  EXPECT_EQ(entriesStartingWith(log, "mouse"),
            (std::vector<std::string>{"mousePressed 100 75 2 at 100 75", "mouseDragged 120 80 2 at 100 75",
                                      "mouseDragged -10 -5 2 at 120 80", "mouseReleased -10 -5 2 at -10 -5",
                                      "mouseReleased"}));
}

TEST_F(Input, KeyEventsLeaveTheMousePosition) {
  sendMotion(xwin, 5, 6);
  sendKey(xwin, "a", true);
  sendKey(xwin, "a", false);
  sendMotion(xwin, 7, 8);
  // "at 5 6" shows that the key events between the two motions did not change the stored position.
  stepUntilLogged("mouseMoved 7 8 at 5 6");
  EXPECT_EQ(entriesStartingWith(log, "key"), (std::vector<std::string>{"keyPressed 97", "keyReleased 97"}));
}

// xdotool's own events (what the end-to-end tests send), aimed at the window so that
// the shared pointer and focus do not matter.
TEST_F(Input, XdotoolKeysReachTheApp) {
  std::string w = std::to_string(xwin);
  // "S" is expected as 83, the same code as s with Shift in the direct-event test.
  xdotool("key --window " + w + " S");
  xdotool("key --window " + w + " F1");
  stepUntilLogged("keyPressed 257");
  EXPECT_EQ(entriesStartingWith(log, "keyPressed"), (std::vector<std::string>{"keyPressed 83", "keyPressed 257"}))
      << ::testing::PrintToString(entriesStartingWith(log, "key"));
}
}  // namespace
