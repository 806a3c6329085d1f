/*
 * Checks how the app stacks and addresses its numbered slots by queueing OSC messages through
 * AppFixture, stepping frames, then reading pixels or captured stdout. Colours are compared with
 * near, which allows small per-channel differences between drawn and expected colours.
 */
#include "app_fixture.h"

namespace apptest {
namespace {

class Slots : public AppFixture {};

// Compares the red, green and blue bytes of two 0xRRGGBB values separately and accepts a
// difference of up to tol in each; bits above the low 24 are ignored. Example: 0x05fa03 against
// 0x00ff00 passes at tol 10, with differences 5, -5 and 3.
bool near(unsigned a, unsigned b, int tol = 10) {
  for (int shift : {16, 8, 0}) {
    int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d < -tol || d > tol) return false;
  }
  return true;
}

TEST_F(Slots, HigherSlotsCoverLowerOnesAndTheMovieLiesUnderTheImage) {
  writeBmp(dataDir() + "red.bmp", 40, 40, 0xff0000, 0xff0000);
  writeClip(dataDir() + "green.webm", 64, 48, 24, 0x00ff00);
  start();
  // image in slot 2, movie in slot 3 at the same place: the movie covers the image
  sendAll({msgFile("/image/setup", 2, "red.bmp"), msg("/image/x", {2, 10}), msg("/image/y", {2, 10}),
           msgFile("/player/setup", 3, "green.webm"), msg("/player/x", {3, 10}), msg("/player/y", {3, 10}),
           msg("/player/width", {3, 40}), msg("/player/height", {3, 40})});
  stepUntilLoaded();
  // Pixel 20,20 lies inside both the image and the movie's 40 x 40 box at 10,10, so its colour
  // shows which of them was drawn last.
  EXPECT_TRUE(near(pixel(20, 20), 0x00ff00)) << std::hex << pixel(20, 20);
  // within one slot the image lies above the movie
  sendAll({msg("/player/close", {3}), msgFile("/player/setup", 2, "green.webm"), msg("/player/x", {2, 10}),
           msg("/player/y", {2, 10}), msg("/player/width", {2, 40}), msg("/player/height", {2, 40})});
  stepUntilLoaded();
  // The same spot now holds the image and the movie in slot 2; red means the image is drawn over
  // the movie.
  EXPECT_TRUE(near(pixel(20, 20), 0xff0000)) << std::hex << pixel(20, 20);
  // the background shows outside them
  EXPECT_TRUE(near(pixel(100, 100), 0xffffff)) << std::hex << pixel(100, 100);
}

TEST_F(Slots, MessagesQueuedBeforeAFrameAreHandledInThatFrameInOrder) {
  start();
  // All three messages are queued before a single step, so only handling in send order leaves x at
  // 6 rather than 5.
  sendAll({msg("/player/x", {1, 5}), msg("/player/x", {1, 6}), msg("/player/y", {1, 7})});
  step(1);
  EXPECT_EQ(app->players[1].x, 6);
  EXPECT_EQ(app->players[1].y, 7);
}

TEST_F(Slots, NoSlotsDrawNothingAndRefuseEveryIndex) {
  // The negative count is stored as given, but it leaves all three slot lists empty, so every
  // index is refused, including -1.
  start("<numoflayers>-3</numoflayers>");
  EXPECT_EQ(app->numOfLayers, -3);
  EXPECT_TRUE(app->players.empty());
  EXPECT_TRUE(app->images.empty());
  EXPECT_TRUE(app->grabberLayers.empty());
  sendAll({msg("/player/x", {0, 5}), msg("/image/setup", {0}), msg("/grabber/x", {-1, 5}), msg("/server/clear")});
  // Capture starts before stepping because the refusal lines are printed while the frame handles
  // the queued messages.
  testing::internal::CaptureStdout();
  step(2);
  std::string out = testing::internal::GetCapturedStdout();
  for (const char* line : {"/player/x : slot 0 does not exist (this server has no slots), message ignored\n",
                           "/image/setup : slot 0 does not exist (this server has no slots), message ignored\n",
                           "/grabber/x : slot -1 does not exist (this server has no slots), message ignored\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  EXPECT_NE(out.find("clearing all objects in server\n"), std::string::npos) << out;
  // White at 5,5 shows that the refused messages and the clear left only the background on the
  // canvas.
  EXPECT_TRUE(near(pixel(5, 5), 0xffffff));
}

}  // namespace
}  // namespace apptest
