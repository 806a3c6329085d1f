#include <chrono>
#include <thread>

#include "app_fixture.h"

namespace apptest {
namespace {

class PlayerCommands : public AppFixture {
 protected:
  void SetUp() override {
    writeClip(dataDir() + "count.webm", 64, 48, 24, 0x808080);  // 24 frames at 24 per second
    start();
    send(msgFile("/player/setup", 0, "count.webm"));
    stepUntilLoaded();
    ASSERT_TRUE(app->players[0].isLoaded());
  }

  static ofxOscMessage speed(int slot, float value) {
    ofxOscMessage m = msg("/player/speed", {slot});
    m.addFloatArg(value);
    return m;
  }

  // Steps frames until the movie in the slot has ended (bounded by 30 s).
  bool stepUntilDone(int slot) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      step(1);
      if (app->players[slot].getIsMovieDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// The volume the movie's pipeline holds after "/player/volume": values outside 0..255 are held
// at the nearest end.
TEST_F(PlayerCommands, VolumeReachesThePipelineHeldAtTheNearestEnd) {
  struct Case {
    int sent;
    int held;
  };
  for (const Case& c : {Case{128, 128}, Case{-20, 0}, Case{255, 255}, Case{300, 255}, Case{-4, 0}, Case{0, 0},
                        Case{2147483647, 255}, Case{77, 77}}) {
    send(msg("/player/volume", {0, c.sent}));
    step(1);
    EXPECT_EQ(app->players[0].getVolume(), c.held) << "sent " << c.sent;
  }
}

// "/player/speed" sets the pace the movie's own clock gives its frames: judged from the frames the
// player handed over, not from the wall clock, so a busy machine does not change the result.
TEST_F(PlayerCommands, SpeedSetsThePaceOfTheFramesPlayed) {
  oscVPlayer& player = app->players[0];
  for (float value : {2.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(value);
    send(speed(0, value));
    step(1);
    EXPECT_EQ(player.getSpeed(), value);
    player.recordFrames(true);
    player.takeFrameRecords();
    send(msg("/player/play", {0, 1}));
    ASSERT_TRUE(stepUntilDone(0));
    std::vector<ofMovieFrameRecord> played;
    for (const ofMovieFrameRecord& r : player.takeFrameRecords()) {
      if (!r.preroll) played.push_back(r);
    }
    player.recordFrames(false);
    ASSERT_GE(played.size(), 2u);
    const ofMovieFrameRecord& first = played.front();
    const ofMovieFrameRecord& last = played.back();
    ASSERT_EQ(first.pass, last.pass);
    ASSERT_GT(last.frame, first.frame + 10);
    double period = (last.runningTime - first.runningTime) / (last.frame - first.frame);
    EXPECT_NEAR(period * 24 * value, 1.0, 0.1) << "seconds per frame " << period;
  }
}

}  // namespace
}  // namespace apptest
