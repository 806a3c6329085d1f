// ofVideoPlayer against real GStreamer decoding of clips made at test time, drawn with real GL
// (freeglut under the X display from the environment) and read back.
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gl_test_window.h"
#include "ofUtils.h"
#include "ofVideoPlayer.h"
#include "support/movie_clips.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = kClipW;
constexpr int kH = kClipH;
constexpr int kFrames = 48;       // 2 s at 24 fps
constexpr int kShortFrames = 12;  // the short clips: half a second
constexpr int kWinW = 160;
constexpr int kWinH = 120;

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

fs::path gDir;

void makeClips() {
  gDir = fs::temp_directory_path() / ("player_test_" + std::to_string(getpid()));
  fs::create_directories(gDir / "subdir");
  writeCountingFrames((gDir / "frames.rgb").string(), kFrames);
  writeCountingFrames((gDir / "short.rgb").string(), kShortFrames);
  std::string d = gDir.string();
  for (std::string clip : {"clip", "short"}) {
    std::string raw = clip == "clip" ? "frames" : clip;
    std::string src = "gst-launch-1.0 -q filesrc location=" + d + "/" + raw +
                      ".rgb ! rawvideoparse width=64 height=48 format=rgb framerate=24/1 ! videoconvert ! ";
    ASSERT_TRUE(run(src + "jpegenc quality=95 ! avimux ! filesink location=" + d + "/" + clip + ".avi"));
    ASSERT_TRUE(run(src +
                    "vp8enc deadline=1 min-quantizer=0 max-quantizer=8 keyframe-max-dist=12 ! webmmux ! "
                    "filesink location=" +
                    d + "/" + clip + ".webm"));
  }
  std::string frames = "filesrc location=" + d +
                       "/frames.rgb ! rawvideoparse width=64 height=48 format=rgb framerate=24/1 ! videoconvert ! ";
  // A movie with a sound track, and a sound-only file.
  ASSERT_TRUE(run("gst-launch-1.0 -q webmmux name=m ! filesink location=" + d + "/sound.webm " + frames +
                  "vp8enc deadline=1 ! queue ! m. audiotestsrc num-buffers=86 volume=0.1 ! audioconvert ! vorbisenc ! "
                  "queue ! m."));
  ASSERT_TRUE(
      run("gst-launch-1.0 -q audiotestsrc num-buffers=40 ! audioconvert ! vorbisenc ! oggmux ! filesink location=" + d +
          "/audio.ogg"));
  {
    std::ofstream garbage(gDir / "garbage.avi", std::ios::binary);
    unsigned x = 12345;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245u + 12345u;
      garbage.put(static_cast<char>(x >> 16));
    }
    std::ofstream empty(gDir / "empty.avi", std::ios::binary);
  }
  // WebM as ffmpeg writes it (blocks without durations), at 25 fps, so that frames start on
  // whole milliseconds.
  ASSERT_TRUE(
      run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 64x48 -r 25 -i " + d +
          "/frames.rgb -f lavfi -i sine=duration=2 -shortest -c:v libvpx -b:v 2M -qmin 0 -qmax 8 -g 12 -c:a libopus " +
          d + "/clip_ff.webm"));
  // An animated GIF: a still-image format, refused at once.
  ASSERT_TRUE(run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 64x48 -r 24 -i " + d + "/short.rgb -frames:v 5 " +
                  d + "/still.gif"));
  {
    std::ifstream in(gDir / "clip.avi", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream cut(gDir / "truncated.avi", std::ios::binary);
    cut.write(all.data(), static_cast<std::streamsize>(all.size() * 2 / 5));
  }
}

class GlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    openTestWindow("player_test", kWinW, kWinH);
    makeClips();
    ofSetDataPathRoot(gDir.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
};

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

// The frame drawn at (x, y) after one update; -1 when what is there is not a frame (e.g. black).
int shown(ofVideoPlayer& p, int x = kW / 2, int y = kH / 2) { return shownFrame(p, kWinH, x, y); }

// Steps the player (about 200 times a second) until cond holds or the bound passes.
bool stepUntil(ofVideoPlayer& p, const std::function<bool(int)>& cond, double seconds = 15) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (cond(shown(p))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Formats : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Player, Formats, ::testing::Values("clip.avi", "clip.webm"),
                         [](const auto& info) { return info.param.substr(5); });

TEST_P(Formats, LoadShowsFirstFrameBeforePlayWithDefaults) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  EXPECT_TRUE(p.isLoaded());
  EXPECT_EQ(p.getWidth(), kW);
  EXPECT_EQ(p.getHeight(), kH);
  EXPECT_EQ(p.getTotalNumFrames(), kFrames);
  EXPECT_NEAR(p.getDuration(), 2.0f, 0.05f);
  EXPECT_EQ(shown(p), 0);
  ASSERT_NE(p.getPixels(), nullptr);
  EXPECT_EQ(frameOfColour(p.getPixels()[0], p.getPixels()[1], p.getPixels()[2]), 0);

  EXPECT_FALSE(p.isPlaying());
  EXPECT_FALSE(p.isPaused());
  EXPECT_FALSE(p.getIsMovieDone());
  EXPECT_EQ(p.getSpeed(), 1.0f);
  EXPECT_EQ(p.getLoopState(), OF_LOOP_NORMAL);
  // Loaded is not playing: the picture holds on frame 0.
  auto t = Clock::now();
  while (secondsSince(t) < 0.3) EXPECT_EQ(shown(p), 0);
  EXPECT_EQ(p.getCurrentFrame(), 0);

  // The sized form scales the picture.
  p.update();
  glClear(GL_COLOR_BUFFER_BIT);
  p.draw(10, 10, 100, 80);
  unsigned char px[4];
  glReadPixels(105, kWinH - 1 - 85, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(frameOfColour(px[0], px[1], px[2]), 0);
  glReadPixels(5, kWinH - 1 - 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0] + px[1] + px[2], 0);
}

TEST_P(Formats, SetFrameShowsThatFrameClampedToTheMovie) {
  struct Case {
    int asked;
    int expected;
  };
  const Case cases[] = {
      {0, 0},  {1, 1}, {13, 13}, {30, 30}, {kFrames - 1, kFrames - 1}, {kFrames, kFrames - 1}, {1000, kFrames - 1},
      {-5, 0}, {5, 5}};
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  for (const Case& c : cases) {
    p.setFrame(c.asked);
    EXPECT_EQ(p.getCurrentFrame(), c.expected) << "setFrame(" << c.asked << ")";
    EXPECT_TRUE(stepUntil(
        p, [&](int f) { return f == c.expected; }, 5))
        << "setFrame(" << c.asked << ")";
    EXPECT_EQ(p.getCurrentFrame(), c.expected) << "setFrame(" << c.asked << ")";
  }
  // While playing, a seek goes on from the frame asked for.
  p.play();
  ASSERT_TRUE(stepUntil(p, [](int f) { return f >= 3; }));
  p.setFrame(40);
  ASSERT_TRUE(stepUntil(
      p, [](int f) { return f >= 40; }, 5));
  p.stop();
  p.setFrame(20);
  EXPECT_TRUE(stepUntil(
      p, [](int f) { return f == 20; }, 5));
  EXPECT_FALSE(p.isPlaying());
}

// What the server does on a play command: frame 1, play, then the loop mode.
TEST_P(Formats, PlaysToTheEndAndIsDoneExactlyThen) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  for (int pass = 0; pass < 2; ++pass) {
    p.setFrame(1);
    p.play();
    p.setLoopState(OF_LOOP_NONE);
    EXPECT_FALSE(p.getIsMovieDone());
    int last = -1;
    bool sawLast = false;
    bool ordered = true;
    ASSERT_TRUE(stepUntil(p,
                          [&](int f) {
                            if (last < 0 && (f < 1 || f == kFrames - 1)) return p.getIsMovieDone();  // the old picture
                            if (f >= 0) {
                              if (f < last) ordered = false;
                              last = f;
                              sawLast = sawLast || f == kFrames - 1;
                            }
                            return p.getIsMovieDone();
                          }))
        << "pass " << pass;
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kFrames - 1) << "done before the last frame was shown";
    EXPECT_TRUE(sawLast);
    EXPECT_EQ(p.getCurrentFrame(), kFrames - 1);
    EXPECT_FALSE(p.isPlaying());
    // It stays done, on its last frame.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(shown(p), kFrames - 1);
    EXPECT_TRUE(p.getIsMovieDone());
  }
  // Play on its own starts an ended movie again from the start.
  p.play();
  EXPECT_FALSE(p.getIsMovieDone());
  EXPECT_TRUE(stepUntil(
      p, [](int f) { return f >= 0 && f <= 2; }, 5));
  // A seek clears the end too.
  p.setLoopState(OF_LOOP_NONE);
  ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
  p.setFrame(10);
  EXPECT_FALSE(p.getIsMovieDone());
  EXPECT_TRUE(stepUntil(
      p, [](int f) { return f == 10; }, 5));
  EXPECT_FALSE(p.getIsMovieDone());
}

// The end reached while nobody polled the player must not undo a seek made before the next poll.
TEST(Player, EndNotYetReadDoesNotUndoALaterSeek) {
  for (int loop : {OF_LOOP_NONE, OF_LOOP_NORMAL}) {
    SCOPED_TRACE(loop);
    ofVideoPlayer p;
    ASSERT_TRUE(p.loadMovie("clip.avi"));
    p.setLoopState(loop);
    p.setFrame(30);
    p.play();
    ASSERT_TRUE(stepUntil(p, [](int f) { return f == kFrames - 1; }));
    // No update meanwhile: the end arrives and stays unread on the bus (unless a slow poll has
    // already read it; the play that follows is then what starts the movie again).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.setFrame(10);
    p.play();
    int last = -1;
    bool ordered = true;
    ASSERT_TRUE(stepUntil(p, [&](int f) {
      // The old picture stays until the seek's frame (or, polled late, one after it) is up.
      if (last < 0 && (f < 10 || f == kFrames - 1)) return p.getIsMovieDone();
      if (f >= 0) {
        ordered = ordered && f >= last;
        last = f;
      }
      return f >= 30 || p.getIsMovieDone();
    }));
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(p.getIsMovieDone());
  }
}

// Frames handed over since the last call, added to `all`; the passes they make.
std::vector<Pass> collect(ofVideoPlayer& p, std::vector<ofMovieFrameRecord>& all) {
  auto more = p.takeFrameRecords();
  all.insert(all.end(), more.begin(), more.end());
  return playedPasses(all);
}

TEST_P(Formats, LoopNormalWrapsWithoutEnding) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  p.recordFrames(true);
  // The media list's order: loop mode, then a start frame, then play.
  p.setLoopState(OF_LOOP_NORMAL);
  p.setFrame(0);
  p.play();
  std::vector<ofMovieFrameRecord> all;
  std::vector<Pass> passes;
  int blanks = 0;
  ASSERT_TRUE(stepUntil(
      p,
      [&](int f) {
        EXPECT_FALSE(p.getIsMovieDone());
        blanks += f < 0;
        passes = collect(p, all);
        return passes.size() >= 4;
      },
      20));
  EXPECT_EQ(blanks, 0);
  // Every pass after the first wraps from the last frame straight to the first.
  for (size_t k = 1; k < passes.size(); ++k) {
    EXPECT_EQ(passes[k - 1].frames.back().frame, kFrames - 1) << describePasses(passes);
    EXPECT_EQ(passes[k].frames.front().frame, 0) << describePasses(passes);
  }
  EXPECT_TRUE(p.isPlaying());
}

// Each pass of a looping movie hands over every frame once, in order, and the first frame of
// the next pass is due one period after the last (no frame dropped, held or black at the seam).
TEST_P(Formats, LoopPassesShowEveryFrameOnceInOrder) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("short." + GetParam().substr(5)));
  ASSERT_EQ(p.getTotalNumFrames(), kShortFrames);
  p.recordFrames(true);
  // The server's play command: frame 1, play, then the loop mode.
  p.setFrame(1);
  p.play();
  p.setLoopState(OF_LOOP_NORMAL);
  constexpr size_t kPasses = 6;
  std::vector<ofMovieFrameRecord> all;
  std::vector<Pass> passes;
  ASSERT_TRUE(stepUntil(
      p,
      [&](int) {
        passes = collect(p, all);
        return passes.size() > kPasses;
      },
      20));
  ASSERT_FALSE(passes[0].frames.empty());
  EXPECT_EQ(passes[0].frames.front().frame, 1);
  for (size_t k = 1; k < kPasses; ++k) {
    const auto& frames = passes[k].frames;
    ASSERT_EQ(frames.size(), static_cast<size_t>(kShortFrames)) << describePasses(passes);
    for (int i = 0; i < kShortFrames; ++i) EXPECT_EQ(frames[i].frame, i) << describePasses(passes);
    double period = frames[1].runningTime - frames[0].runningTime;
    double seam = frames.front().runningTime - passes[k - 1].frames.back().runningTime;
    EXPECT_NEAR(seam, period, 0.25 * period) << describePasses(passes);
  }
  EXPECT_FALSE(p.getIsMovieDone());
}

// Played once from frame 1, as the server's play command does with looping off, the movie hands
// over frame 1 first, then every frame in order, and reports its end only after the last frame
// has been up for its period.
TEST_P(Formats, PlayOnceShowsEveryFrameFromTheFirstToTheEnd) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("short." + GetParam().substr(5)));
  for (int run = 0; run < 3; ++run) {
    p.recordFrames(true);
    p.setFrame(1);
    p.play();
    p.setLoopState(OF_LOOP_NONE);
    ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
    auto doneAt = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    auto passes = playedPasses(p.takeFrameRecords());
    ASSERT_EQ(passes.size(), 1u) << describePasses(passes);
    const auto& frames = passes[0].frames;
    ASSERT_EQ(frames.size(), static_cast<size_t>(kShortFrames - 1)) << describePasses(passes);
    for (int i = 0; i < kShortFrames - 1; ++i) EXPECT_EQ(frames[i].frame, i + 1) << describePasses(passes);
    double period = frames[1].runningTime - frames[0].runningTime;
    EXPECT_GT(doneAt - frames.back().deliveredAt, 0.5 * period);
    EXPECT_EQ(shown(p), kShortFrames - 1);
  }
}

TEST_P(Formats, TextureOffHoldsThePictureWhileTheMovieEnds) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  p.setLoopState(OF_LOOP_NONE);
  p.play();
  ASSERT_TRUE(stepUntil(p, [](int f) { return f >= 5; }));
  p.setUseTexture(false);
  int still = shown(p);
  ASSERT_GE(still, 5);
  ASSERT_TRUE(stepUntil(p, [&](int f) {
    EXPECT_EQ(f, still);
    return p.getIsMovieDone();
  }));
  EXPECT_EQ(p.getCurrentFrame(), kFrames - 1);
  // The newest frame still reaches the pixels.
  ASSERT_NE(p.getPixels(), nullptr);
  EXPECT_EQ(frameOfColour(p.getPixels()[0], p.getPixels()[1], p.getPixels()[2]), kFrames - 1);
  p.setUseTexture(true);
  EXPECT_EQ(shown(p), kFrames - 1);
}

TEST(Player, SpeedScalesPlaybackAndZeroHolds) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("clip.avi"));
  p.setLoopState(OF_LOOP_NORMAL);
  // The movie's own clock against the wall clock, so a loaded machine does not skew it.
  for (float speed : {0.5f, 2.0f, 1.0f}) {
    p.setFrame(0);
    p.setSpeed(speed);
    p.play();
    ASSERT_TRUE(stepUntil(p, [](int f) { return f >= 1; }));
    float pos0 = p.getPosition() * p.getDuration();
    auto t0 = Clock::now();
    stepUntil(
        p, [](int) { return false; }, 0.4);
    float advanced = p.getPosition() * p.getDuration() - pos0;
    double wall = secondsSince(t0);
    EXPECT_NEAR(advanced / wall, speed, 0.35 * speed) << "speed " << speed;
    EXPECT_EQ(p.getSpeed(), speed);
  }
  p.setSpeed(0);
  shown(p);
  int held = p.getCurrentFrame();
  stepUntil(
      p, [](int) { return false; }, 0.3);
  EXPECT_EQ(p.getCurrentFrame(), held);
  p.setSpeed(1);
  EXPECT_TRUE(stepUntil(
      p, [&](int f) { return f != held && f >= 0; }, 5));

  // Twice the speed reaches the end sooner.
  p.setLoopState(OF_LOOP_NONE);
  double took[2];
  const float speeds[2] = {1.0f, 2.0f};
  for (int i = 0; i < 2; ++i) {
    p.setSpeed(speeds[i]);
    p.setFrame(0);
    p.play();
    auto t0 = Clock::now();
    ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
    took[i] = secondsSince(t0);
  }
  EXPECT_LT(took[1], took[0]);
}

TEST_P(Formats, NegativeSpeedPlaysBackwardsOrSaysSo) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  p.setLoopState(OF_LOOP_NONE);
  p.setFrame(40);
  ASSERT_TRUE(stepUntil(
      p, [](int f) { return f == 40; }, 5));
  p.recordFrames(true);
  p.setSpeed(-1);
  p.play();
  ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
  auto passes = playedPasses(p.takeFrameRecords());
  ASSERT_FALSE(passes.empty());
  const auto& frames = passes.back().frames;
  if (p.getSpeed() != -1.0f) {
    // Refused: playback went on forwards at the old speed, to the end.
    EXPECT_EQ(p.getSpeed(), 1.0f);
    EXPECT_EQ(frames.back().frame, kFrames - 1) << describePasses(passes);
    return;
  }
  int last = 41;
  for (const auto& f : frames) {
    EXPECT_LE(f.frame, last) << describePasses(passes);
    last = f.frame;
  }
  EXPECT_LE(last, 1);
  EXPECT_LE(shown(p), 1);
}

// Played backwards to its start, the movie plays forwards again from frame 1 to its end, every
// time, as it did before.
TEST_P(Formats, ForwardPlayAfterPlayingBackwards) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam()));
  p.setLoopState(OF_LOOP_NONE);
  p.play();
  ASSERT_TRUE(stepUntil(
      p, [](int f) { return f >= 20; }, 5));
  p.setSpeed(-1);
  ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
  if (p.getSpeed() != -1.0f) GTEST_SKIP() << "this demuxer cannot play backwards";
  p.setSpeed(1);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    p.recordFrames(true);
    p.setFrame(1);
    p.play();
    p.setLoopState(OF_LOOP_NONE);
    auto started = Clock::now();
    ASSERT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
    EXPECT_GT(secondsSince(started), (kFrames - 2) / 24.0);
    auto passes = playedPasses(p.takeFrameRecords());
    ASSERT_FALSE(passes.empty());
    const auto& frames = passes.back().frames;
    ASSERT_EQ(static_cast<int>(frames.size()), kFrames - 1) << describePasses(passes);
    for (int i = 0; i < kFrames - 1; ++i) EXPECT_EQ(frames[i].frame, i + 1) << describePasses(passes);
    EXPECT_EQ(shown(p), kFrames - 1);
  }
}

// Phone footage turned a quarter to the right by its orientation tag is shown upright: portrait
// size, and the corner marked at the top left of the coded picture at the top right.
TEST(Player, RotationTagTurnsThePicture) {
  std::string d = gDir.string();
  ASSERT_TRUE(
      run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x48:r=24:d=1,drawbox=x=0:y=0:w=16:h=16:color=red:t=fill "
          "-c:v libx264 -pix_fmt yuv420p " +
          d + "/upright.mp4"));
  ASSERT_TRUE(
      run("ffmpeg -v error -y -i " + d + "/upright.mp4 -c copy -metadata:s:v:0 rotate=270 " + d + "/phone.mp4"));
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("phone.mp4"));
  EXPECT_EQ(p.getWidth(), 48);
  EXPECT_EQ(p.getHeight(), 64);
  auto redAt = [&](int x, int y) {
    unsigned char px[4];
    drawnPixel(p, kWinH, x, y, px);
    return px[0] > 180 && px[2] < 80;
  };
  EXPECT_TRUE(redAt(48 - 6, 6));
  EXPECT_FALSE(redAt(6, 6));
  EXPECT_FALSE(redAt(6, 64 - 6));
}

TEST(Player, CloseUnloadsAndDrawsNothing) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("clip.avi"));
  p.play();
  ASSERT_TRUE(stepUntil(p, [](int f) { return f >= 2; }));
  p.close();
  EXPECT_FALSE(p.isLoaded());
  EXPECT_FALSE(p.isPlaying());
  EXPECT_EQ(p.getTotalNumFrames(), 0);
  EXPECT_EQ(p.getPixels(), nullptr);
  EXPECT_EQ(shown(p), -1);
  // Settings while nothing is loaded are dropped; the next load starts from the defaults.
  p.setSpeed(2);
  p.setLoopState(OF_LOOP_NONE);
  p.setFrame(10);
  p.setPaused(true);
  p.setVolume(3);
  p.play();
  p.stop();
  EXPECT_FALSE(p.isLoaded());
  ASSERT_TRUE(p.loadMovie("clip.webm"));
  EXPECT_EQ(shown(p), 0);
  EXPECT_EQ(p.getSpeed(), 1.0f);
  EXPECT_EQ(p.getLoopState(), OF_LOOP_NORMAL);
  EXPECT_FALSE(p.isPaused());
  EXPECT_FALSE(p.isPlaying());
}

TEST(Player, EachLoadStartsFromTheDefaults) {
  ofVideoPlayer p;
  // A player without a movie ignores everything and draws nothing.
  p.setFrame(10);
  p.setSpeed(3);
  p.setVolume(-4);
  p.setLoopState(OF_LOOP_NONE);
  p.setPaused(true);
  p.play();
  EXPECT_FALSE(p.isLoaded());
  EXPECT_EQ(shown(p), -1);

  ASSERT_TRUE(p.loadMovie("clip.avi"));
  p.setSpeed(2);
  p.setLoopState(OF_LOOP_NONE);
  p.setVolume(40);
  EXPECT_EQ(p.getVolume(), 40);
  p.setFrame(30);
  p.play();
  p.setPaused(true);
  ASSERT_TRUE(p.loadMovie("clip.webm"));
  EXPECT_EQ(p.getVolume(), 255);
  EXPECT_EQ(shown(p), 0);
  EXPECT_EQ(p.getCurrentFrame(), 0);
  EXPECT_EQ(p.getSpeed(), 1.0f);
  EXPECT_EQ(p.getLoopState(), OF_LOOP_NORMAL);
  EXPECT_FALSE(p.isPaused());
  EXPECT_FALSE(p.isPlaying());
}

TEST(Player, PauseAndStopHoldInPlace) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("clip.avi"));
  p.play();
  ASSERT_TRUE(stepUntil(p, [](int f) { return f >= 3; }));
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      p.setPaused(true);
      EXPECT_TRUE(p.isPaused());
    } else {
      p.stop();
    }
    EXPECT_FALSE(p.isPlaying());
    int held = shown(p);
    stepUntil(
        p, [](int) { return false; }, 0.3);
    // Held where it was: the frame that was due next is not shown early.
    int now = shown(p);
    EXPECT_EQ(now, held);
    stepUntil(
        p, [](int) { return false; }, 0.2);
    EXPECT_EQ(shown(p), now);
    if (round == 0) {
      p.setPaused(false);
    } else {
      p.play();
    }
    EXPECT_TRUE(p.isPlaying());
    EXPECT_TRUE(stepUntil(
        p, [&](int f) { return f > now + 2; }, 5));
  }
}

TEST(Player, BadNamesFailFastAndUnloadTheMovieHeldBefore) {
  const char* names[] = {
      "missing.avi", "", "subdir", "garbage.avi", "empty.avi", "audio.ogg", "/nonexistent/dir/x.webm", "still.gif"};
  ofVideoPlayer p;
  for (const char* name : names) {
    ASSERT_TRUE(p.loadMovie("clip.avi"));
    EXPECT_EQ(shown(p), 0);
    auto t0 = Clock::now();
    EXPECT_FALSE(p.loadMovie(name)) << '"' << name << '"';
    // Well inside the preroll bound: the failure is recognised, not timed out.
    EXPECT_LT(secondsSince(t0), 3.0) << '"' << name << '"';
    EXPECT_FALSE(p.isLoaded()) << '"' << name << '"';
    EXPECT_EQ(shown(p), -1) << '"' << name << '"';
    p.play();
    p.setFrame(3);
    EXPECT_FALSE(p.getIsMovieDone());
  }
}

// Loading without waiting: the movie held is gone at once, the outcome is told once, and a load
// given up (here one whose server accepts and never answers) ends without an outcome, at once.
TEST(Player, LoadWithoutWaitingIsToldOnceAndCanBeGivenUp) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("clip.avi"));
  p.startLoad("clip.webm");
  EXPECT_FALSE(p.isLoaded());
  EXPECT_TRUE(p.isLoading());
  ofLoadState state = ofLoadState::Pending;
  for (int i = 0; i < 2000 && state == ofLoadState::Pending; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state = p.pollLoad();
  }
  EXPECT_EQ(state, ofLoadState::Loaded);
  EXPECT_EQ(p.pollLoad(), ofLoadState::None);
  EXPECT_TRUE(p.isLoaded());
  EXPECT_EQ(shown(p), 0);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  p.startLoad("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.webm");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p.pollLoad(), ofLoadState::Pending);
  auto t0 = Clock::now();
  p.cancelLoad();
  EXPECT_FALSE(p.isLoading());
  EXPECT_EQ(p.pollLoad(), ofLoadState::None);
  EXPECT_FALSE(p.isLoaded());
  ofWaitForBackgroundWork();
  // Given up, not timed out: a silent server is given 10 s.
  EXPECT_LT(secondsSince(t0), 5.0);
  ::close(fd);
}

TEST(Player, TruncatedClipEndsEarly) {
  ofVideoPlayer p;
  if (!p.loadMovie("truncated.avi")) {
    EXPECT_FALSE(p.isLoaded());
    return;
  }
  EXPECT_EQ(shown(p), 0);
  p.setLoopState(OF_LOOP_NONE);
  p.play();
  int last = -1;
  ASSERT_TRUE(stepUntil(p, [&](int f) {
    if (f >= 0) last = f;
    return p.getIsMovieDone();
  }));
  EXPECT_LT(last, kFrames - 1);
}

TEST(Player, MovieWithSoundPlaysToItsEnd) {
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie("sound.webm"));
  p.setVolume(40);
  p.setLoopState(OF_LOOP_NONE);
  p.play();
  EXPECT_TRUE(stepUntil(p, [&](int) { return p.getIsMovieDone(); }));
}

TEST(Player, CopiesShareTheBackendOnceLoaded) {
  ofVideoPlayer a;
  ofVideoPlayer early(a);  // copied before any load: gets its own backend later
  ASSERT_TRUE(a.loadMovie("clip.avi"));
  EXPECT_FALSE(early.isLoaded());
  EXPECT_EQ(shown(early), -1);

  {
    ofVideoPlayer b(a);
    EXPECT_TRUE(b.isLoaded());
    b.setLoopState(OF_LOOP_NONE);
    b.play();
    EXPECT_TRUE(a.isPlaying());
    ASSERT_TRUE(stepUntil(b, [](int f) { return f >= 3; }));
    // The shared texture shows the same frame through either copy.
    int fb = shown(b);
    EXPECT_GE(shown(a), fb);
  }
  // The copy is gone; the movie plays on and ends.
  EXPECT_TRUE(stepUntil(a, [&](int) { return a.getIsMovieDone(); }));

  ofVideoPlayer c = a;
  c.close();
  EXPECT_FALSE(a.isLoaded());
  EXPECT_EQ(shown(a), -1);

  // Destroying the last holder of a playing movie unloads it cleanly.
  {
    ofVideoPlayer d;
    ASSERT_TRUE(d.loadMovie("clip.webm"));
    d.play();
    ASSERT_TRUE(stepUntil(d, [](int f) { return f >= 2; }));
  }
}

// A small HTTP/1.1 file server on 127.0.0.1 that answers Range requests, as movie hosts do.
class RangeServer {
 public:
  explicit RangeServer(fs::path root) : root(std::move(root)) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 16);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] { acceptLoop(); });
  }
  ~RangeServer() {
    stopping = true;
    acceptor.join();
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& t : workers) t.join();
    ::close(fd);
  }
  int port = 0;
  std::atomic<int> rangeRequests{0};

 private:
  void acceptLoop() {
    while (!stopping) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      workers.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  bool readRequest(int c, std::string& req) {
    char buf[2048];
    while (req.find("\r\n\r\n") == std::string::npos) {
      pollfd pfd{c, POLLIN, 0};
      if (stopping || poll(&pfd, 1, 100) < 0) return false;
      if (!(pfd.revents & POLLIN)) continue;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      req.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  bool sendAll(int c, const char* data, size_t n) {
    while (n > 0 && !stopping) {
      ssize_t k = send(c, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<size_t>(k);
    }
    return n == 0;
  }

  void serve(int c) {
    std::string req;
    if (!readRequest(c, req)) return;
    std::istringstream lines(req);
    std::string method, target;
    lines >> method >> target;
    std::string body;
    {
      std::ifstream in(root / target.substr(1), std::ios::binary);
      if (!in || target.find("..") != std::string::npos) {
        const char* nf = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(c, nf, std::strlen(nf));
        return;
      }
      body.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t from = 0, to = body.size() - 1;
    bool ranged = false;
    auto r = req.find("Range: bytes=");
    if (r == std::string::npos) r = req.find("range: bytes=");
    if (r != std::string::npos) {
      ranged = true;
      ++rangeRequests;
      std::sscanf(req.c_str() + r + 13, "%zu", &from);
      auto dash = req.find('-', r + 13);
      if (dash != std::string::npos && std::isdigit(static_cast<unsigned char>(req[dash + 1]))) {
        std::sscanf(req.c_str() + dash + 1, "%zu", &to);
      }
      to = std::min(to, body.size() - 1);
      if (from > to) {
        std::string h = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(c, h.data(), h.size());
        return;
      }
    }
    std::string head =
        std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
        "Content-Type: video/x-msvideo\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(to - from + 1) +
        "\r\n";
    if (ranged) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
              std::to_string(body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!sendAll(c, head.data(), head.size()) || method == "HEAD") return;
    sendAll(c, body.data() + from, to - from + 1);
  }

  fs::path root;
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> workers;
};

class OverHttp : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Player, OverHttp, ::testing::Values("clip.avi", "clip.webm", "clip_ff.webm"),
                         [](const auto& info) {
                           std::string n = info.param.substr(5);
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

TEST_P(OverHttp, MovieLoadsSeeksPlaysEndsAndLoops) {
  RangeServer server(gDir);
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/" + GetParam();
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(url));
  EXPECT_EQ(shown(p), 0);
  EXPECT_EQ(p.getTotalNumFrames(), kFrames);

  for (int frame : {20, 31, 7, 45}) {
    p.setFrame(frame);
    int last = -1;
    EXPECT_TRUE(stepUntil(
        p,
        [&](int f) {
          last = f;
          return f == frame && p.getCurrentFrame() == frame;
        },
        10))
        << "frame " << frame << " shows " << last;
  }

  p.setFrame(1);
  p.play();
  p.setLoopState(OF_LOOP_NONE);
  int last = -1;
  ASSERT_TRUE(stepUntil(
      p,
      [&](int f) {
        if (last < 0 && (f < 1 || f == kFrames - 1)) return p.getIsMovieDone();  // the old picture stays
        if (f >= 0) last = f;
        return p.getIsMovieDone();
      },
      20));
  EXPECT_EQ(last, kFrames - 1);

  // Looping over HTTP: no segment end arrives there, yet the movie wraps and never ends.
  p.setLoopState(OF_LOOP_NORMAL);
  p.setFrame(30);
  p.play();
  last = -1;
  int wraps = 0;
  ASSERT_TRUE(stepUntil(
      p,
      [&](int f) {
        EXPECT_FALSE(p.getIsMovieDone());
        if (last < 0 && (f < 30 || f == kFrames - 1)) return false;
        if (f >= 0) {
          if (last >= 0 && f < last) ++wraps;
          last = f;
        }
        return wraps >= 2;
      },
      20));

  EXPECT_FALSE(p.loadMovie("http://127.0.0.1:" + std::to_string(server.port) + "/missing.avi"));
  EXPECT_FALSE(p.isLoaded());
  EXPECT_GT(server.rangeRequests.load(), 0);
}

}  // namespace
