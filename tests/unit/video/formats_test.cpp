// The movie formats users bring (made at test time with ffmpeg), each through the same table of
// checks: the first frame after a load, frame n showing frame n, one end on time, loop seams,
// and looping switched off late in a pass. Playback is judged by the frames the decoder handed
// to the player and when the pipeline's clock was due to show them, so a busy machine that
// polls late does not change the verdict.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr int kWinW = 160;
constexpr int kWinH = 120;
constexpr int kFrames = 24;  // one second at 24 fps
constexpr double kPeriod = 1.0 / 24;

struct Format {
  const char* name;
  const char* file;
  const char* encode;  // ffmpeg output options; the counting frames (and a tone) are the inputs
  bool sound;
  int frames;
  // Frame-accurate seeks and segment loops: MPEG-TS and MPEG-PS play, but their demuxers seek to
  // key frames only and have no segment seeks.
  bool seeks = true;
};

const Format kFormats[] = {
    {"h264_aac_mp4", "h264_aac.mp4", "-c:v libx264 -pix_fmt yuv420p -crf 10 -c:a aac", true, kFrames},
    {"h264_aac_mov", "h264_aac.mov", "-c:v libx264 -pix_fmt yuv420p -crf 10 -c:a aac", true, kFrames},
    {"h264_mp3_mp4", "h264_mp3.mp4", "-c:v libx264 -pix_fmt yuv420p -crf 10 -c:a libmp3lame", true, kFrames},
    {"prores_mov", "prores.mov", "-c:v prores_ks -profile:v 2", false, kFrames},
    {"mjpeg_mov", "mjpeg.mov", "-c:v mjpeg -q:v 2", false, kFrames},
    {"intra_h264_mp4", "intra.mp4", "-c:v libx264 -g 1 -pix_fmt yuv420p -crf 10", false, kFrames},
    {"hd_long_gop_mp4", "hd.mp4",
     "-vf scale=1280:720:out_color_matrix=bt709 -colorspace bt709 -c:v libx264 -g 250 -pix_fmt yuv420p -crf 18", false,
     kFrames},
    {"vp8_webm", "vp8.webm", "-c:v libvpx -b:v 2M -qmin 0 -qmax 8 -c:a libvorbis", true, kFrames},
    {"mjpeg_avi", "mjpeg.avi", "-c:v mjpeg -q:v 2", false, kFrames},
    {"h264_aac_ts", "h264_aac.ts", "-c:v libx264 -pix_fmt yuv420p -crf 10 -c:a aac", true, kFrames, false},
    {"mpeg2_ps", "mpeg2.mpg", "-c:v mpeg2video -q:v 2 -c:a mp2 -f vob", true, kFrames, false},
    // VP9 with an alpha channel and Opus sound, as web and VJ tools export it.
    {"vp9_alpha_webm", "vp9_alpha.webm",
     "-vf \"format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='if(lt(X,16),255,64)'\" -c:v libvpx-vp9 "
     "-deadline realtime -cpu-used 8 -b:v 1M -pix_fmt yuva420p -auto-alt-ref 0 -c:a libopus",
     true, kFrames},
    // The codecs of VJ tools and editors, in QuickTime files.
    {"dnxhr_mov", "dnxhr.mov",
     "-vf scale=256:192:flags=neighbor:out_color_matrix=bt709 -colorspace bt709 -c:v dnxhd -profile:v dnxhr_hq "
     "-pix_fmt yuv422p",
     false, kFrames},
    // Phone footage: 50 ms between the first 15 frames, 100 ms between the rest.
    {"vfr_mp4", "vfr.mp4",
     "-frames:v 30 -vf \"setpts='if(lt(N,15),N*0.05,0.75+(N-15)*0.1)/TB'\" -fps_mode vfr -c:v libx264 -pix_fmt yuv420p "
     "-crf 10",
     false, 30},
};

// HAP, HAP Alpha and HAP Q: no decoder for them here, which the load says by name.
const char* const kHapFormats[] = {"hap", "hap_alpha", "hap_q"};

fs::path gDir;

class FormatsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    openTestWindow("formats_test", kWinW, kWinH);
    gDir = fs::temp_directory_path() / ("formats_test_" + std::to_string(getpid()));
    fs::create_directories(gDir);
    std::string raw = (gDir / "frames.rgb").string();
    writeCountingFrames(raw, 30);
    for (const Format& f : kFormats) {
      std::string in = "-f rawvideo -pix_fmt rgb24 -s 64x48 -r 24 -i " + raw;
      if (f.sound) in += " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1";
      std::string cmd = "ffmpeg -v error -y " + in + " " + f.encode + (f.sound ? " -shortest " : " ") +
                        (std::string(f.name) == "vfr_mp4" ? "" : "-frames:v 24 ") + (gDir / f.file).string();
      ASSERT_TRUE(runCommand(cmd)) << cmd;
    }
    for (std::string hap : kHapFormats) {
      std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 64x48 -r 24 -i " + raw +
                        " -frames:v 24 -pix_fmt rgba -c:v hap -format " + hap + " " + (gDir / (hap + ".mov")).string();
      ASSERT_TRUE(runCommand(cmd)) << cmd;
    }
    ofSetDataPathRoot(gDir.string());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(gDir, ec);
  }
};

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new FormatsEnvironment);

int shown(ofVideoPlayer& p) { return shownFrame(p, kWinH); }

// Steps the player as a show's frame loop does (about 200 times a second) until cond holds or
// the bound passes.
bool stepUntil(ofVideoPlayer& p, const std::function<bool(int)>& cond, double seconds = 15) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (cond(shown(p))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

class MovieFormats : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(p.loadMovie(GetParam().file));
    n = GetParam().frames;
  }
  // What the server does on "/player/play": frame 1, play, then the loop mode.
  void serverPlay(int loop) {
    p.setFrame(1);
    p.play();
    p.setLoopState(loop);
  }
  ofVideoPlayer p;
  int n = 0;
};

// The checks that need frame-accurate seeks and segment loops run on the formats that have them.
class SeekingMovieFormats : public MovieFormats {};

std::vector<Format> seekingFormats() {
  std::vector<Format> formats;
  for (const Format& f : kFormats) {
    if (f.seeks) formats.push_back(f);
  }
  return formats;
}

std::string formatName(const ::testing::TestParamInfo<Format>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Player, MovieFormats, ::testing::ValuesIn(kFormats), formatName);
INSTANTIATE_TEST_SUITE_P(Player, SeekingMovieFormats, ::testing::ValuesIn(seekingFormats()), formatName);

TEST_P(MovieFormats, LoadShowsTheFirstFrameAndCountsEveryFrame) {
  std::string name = GetParam().name;
  EXPECT_EQ(p.getWidth(), name == "hd_long_gop_mp4" ? 1280 : name == "dnxhr_mov" ? 256 : kClipW);
  EXPECT_EQ(p.getTotalNumFrames(), n);
  EXPECT_EQ(shown(p), 0);
  if (GetParam().seeks) {
    EXPECT_EQ(p.getCurrentFrame(), 0);
  }
  EXPECT_FALSE(p.isPlaying());
  EXPECT_FALSE(p.getIsMovieDone());
}

TEST_P(SeekingMovieFormats, FrameNShowsFrameN) {
  int before = 0;
  for (int frame : {1, 7, n / 2 + 1, 16, n - 2, n - 1, 0, 3}) {
    p.setFrame(frame);
    EXPECT_EQ(p.getCurrentFrame(), frame);
    // The old picture stays until the new one is decoded; nothing else shows meanwhile.
    bool other = false;
    EXPECT_TRUE(stepUntil(
        p,
        [&](int f) {
          other = other || (f != before && f != frame);
          return f == frame;
        },
        5))
        << "frame " << frame;
    EXPECT_FALSE(other) << "frame " << frame;
    EXPECT_EQ(p.getCurrentFrame(), frame);
    before = frame;
  }
}

// Played once from frame 1, every frame is handed over once, in order, and the end is seen once,
// one frame period after the last frame was due, and stays.
TEST_P(MovieFormats, PlaysOnceToOneEndOnTime) {
  for (int run = 0; run < 2; ++run) {
    p.recordFrames(true);
    serverPlay(OF_LOOP_NONE);
    double doneAt = 0;
    ASSERT_TRUE(stepUntil(p,
                          [&](int) {
                            if (!p.getIsMovieDone()) return false;
                            doneAt = now();
                            return true;
                          }))
        << "run " << run;
    auto passes = playedPasses(p.takeFrameRecords());
    ASSERT_EQ(passes.size(), 1u) << describePasses(passes);
    const auto& frames = passes[0].frames;
    if (GetParam().seeks) {
      ASSERT_EQ(static_cast<int>(frames.size()), n - 1) << describePasses(passes);
      for (int i = 0; i < n - 1; ++i) EXPECT_EQ(frames[i].frame, i + 1) << describePasses(passes);
    }
    EXPECT_EQ(shown(p), n - 1);
    // Seen after the last frame was handed over, and not a seek or a whole pass later.
    double late = doneAt - frames.back().deliveredAt;
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, 0.5) << "the end was seen " << late << " s after the last frame";
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(shown(p), n - 1);
      EXPECT_TRUE(p.getIsMovieDone());
    }
    EXPECT_TRUE(p.takeFrameRecords().empty());
  }
}

// Each pass shows every frame once, in order, and the next pass follows the last frame one
// period later on the pipeline's clock (no flush, no held frame at the seam); the movie never ends.
TEST_P(SeekingMovieFormats, LoopPassesJoinWithoutASeam) {
  p.recordFrames(true);
  serverPlay(OF_LOOP_NORMAL);
  std::vector<Pass> passes;
  std::vector<ofMovieFrameRecord> all;
  ASSERT_TRUE(stepUntil(p, [&](int) {
    EXPECT_FALSE(p.getIsMovieDone());
    auto more = p.takeFrameRecords();
    all.insert(all.end(), more.begin(), more.end());
    passes = playedPasses(all);
    return passes.size() >= 4;
  }));
  for (size_t k = 1; k + 1 < passes.size(); ++k) {
    const auto& frames = passes[k].frames;
    ASSERT_EQ(static_cast<int>(frames.size()), n) << describePasses(passes);
    for (int i = 0; i < n; ++i) EXPECT_EQ(frames[i].frame, i) << describePasses(passes);
    double seam = frames.front().runningTime - passes[k - 1].frames.back().runningTime;
    double step = frames[1].runningTime - frames[0].runningTime;
    EXPECT_NEAR(seam, step, 0.5 * step) << describePasses(passes);
  }
  for (const auto& r : all) EXPECT_FALSE(r.preroll && r.pass != all.front().pass) << "a seek at a seam";
  EXPECT_TRUE(p.isPlaying());
}

// Looping switched off ends the pass being shown, late in it or in its middle, forwards and
// backwards: the last frame shown is the pass's last, and no further pass is shown.
TEST_P(SeekingMovieFormats, LoopSwitchedOffEndsTheCurrentPass) {
  for (int offAt : {n - 3, n / 2}) {
    SCOPED_TRACE(offAt);
    serverPlay(OF_LOOP_NORMAL);
    int wraps = 0, last = -1;
    ASSERT_TRUE(stepUntil(p, [&](int f) {
      if (f >= 0 && last >= 0 && f < last) ++wraps;
      if (f >= 0) last = f;
      return wraps >= 1 && f >= offAt;
    }));
    p.setLoopState(OF_LOOP_NONE);
    double offTime = now();
    bool ordered = true;
    ASSERT_TRUE(stepUntil(p, [&](int f) {
      if (f >= 0) {
        ordered = ordered && f >= last;
        last = f;
      }
      return p.getIsMovieDone();
    }));
    EXPECT_TRUE(ordered) << "another pass began after looping was switched off";
    EXPECT_EQ(last, n - 1);
    EXPECT_EQ(shown(p), n - 1);
    // Far less than another pass: the rest of this one.
    EXPECT_LT(now() - offTime, (n - offAt + 1) * kPeriod * (GetParam().name == std::string("vfr_mp4") ? 3 : 1) + 0.6);
  }
}

// A seek before the first play, with looping on, off or left as loaded, never leaves the movie
// unplayable: "play" from frame 1 then runs to the last frame and ends once, also where the
// demuxer cannot seek to the frame asked for (MPEG-TS, MPEG-PS).
TEST_P(MovieFormats, SeekAndLoopBeforeTheFirstPlayStillPlayToTheEnd) {
  for (int loopFirst : {0, static_cast<int>(OF_LOOP_NONE), static_cast<int>(OF_LOOP_NORMAL)}) {
    SCOPED_TRACE(loopFirst);
    ASSERT_TRUE(p.loadMovie(GetParam().file));
    if (loopFirst != 0) p.setLoopState(loopFirst);
    p.setFrame(n / 2);
    if (GetParam().seeks) {
      ASSERT_TRUE(stepUntil(
          p, [&](int f) { return f == n / 2; }, 5));
    } else {
      stepUntil(
          p, [](int) { return false; }, 0.3);
    }
    p.recordFrames(true);
    serverPlay(OF_LOOP_NONE);
    ASSERT_TRUE(stepUntil(
        p, [&](int) { return p.getIsMovieDone(); }, 10));
    auto passes = playedPasses(p.takeFrameRecords());
    ASSERT_FALSE(passes.empty());
    const auto& frames = passes.back().frames;
    ASSERT_GE(static_cast<int>(frames.size()), n - 2) << describePasses(passes);
    EXPECT_LE(frames.front().frame, 1) << describePasses(passes);
    EXPECT_EQ(frames.back().frame, n - 1) << describePasses(passes);
    EXPECT_EQ(shown(p), n - 1);
  }
}

TEST(HapMovies, FailToLoadWithALineNamingTheMissingDecoder) {
  for (std::string hap : kHapFormats) {
    ofVideoPlayer p;
    testing::internal::CaptureStderr();
    bool loaded = p.loadMovie(hap + ".mov");
    std::string log = testing::internal::GetCapturedStderr();
    if (loaded) continue;  // a GStreamer that decodes HAP: it plays like the others
    EXPECT_NE(log.find("cannot load \"" + hap + ".mov\": missing a HAP decoder"), std::string::npos) << log;
  }
}

}  // namespace
