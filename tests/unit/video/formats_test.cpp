// The movie formats users bring (made at test time with ffmpeg), each through the same table of
// checks: the first frame after a load, frame n showing frame n, one end on time, loop seams,
// and looping switched off late in a pass; and a colour chart per pixel format, drawn from the
// decoder's own planes, against GStreamer's conversion to RGBA. Playback is judged by the frames the decoder handed
// to the player and when the pipeline's clock was due to show them, so a busy machine that
// polls late does not change the verdict.
#include <GL/gl.h>
#include <gst/gst.h>
#include <gst/video/video.h>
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
#include "ofGstDecoderThreads.h"
#include "ofGstUtils.h"
#include "ofGstVideoFrame.h"
#include "ofUtils.h"
#include "ofVideoPlayer.h"
#include "ofVideoTexture.h"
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

// Colour-chart clips: eight 75 % patches in two rows, one pixel format each as the decoder gives
// it (the comment names what GStreamer negotiates).
struct ChartClip {
  const char* name;
  const char* file;
  const char* encode;
};

const ChartClip kChartClips[] = {
    {"i420_bt601_limited", "c601.mp4", "-c:v libx264 -pix_fmt yuv420p -crf 0"},
    {"i420_bt709_limited", "c709.mp4",
     "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -c:v libx264 "
     "-pix_fmt yuv420p -crf 0"},
    {"i420_full_range", "cfull.mp4",
     "-vf scale=out_range=full -color_range pc -colorspace bt470bg -c:v libx264 -pix_fmt yuv420p -crf 0"},
    {"i420_10bit", "c10.mp4", "-c:v libx264 -pix_fmt yuv420p10le -crf 0"},  // I420_10LE
    {"i422_10bit_prores", "c422.mov", "-c:v prores_ks -profile:v 3"},       // I422_10LE
    {"y444", "c444.mp4", "-c:v libx264 -pix_fmt yuv444p -crf 0"},           // Y444
    {"y42b_full_range_mjpeg", "cjpeg.avi", "-c:v mjpeg -q:v 1"},            // Y42B, full range
    {"rgba_fallback_png", "cpng.mov", "-c:v png -pix_fmt rgba"},            // RGBA
    {"rgb_fallback_png", "crgb.mov", "-c:v png -pix_fmt rgb24"},            // RGB, converted
};

constexpr int kPatchW = 16;
constexpr int kPatchH = 24;
const unsigned char kChart[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                    {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {40, 90, 160}};

void writeChart(const std::string& path, int frames) {
  std::ofstream raw(path, std::ios::binary);
  std::vector<unsigned char> frame(kClipW * kClipH * 3);
  for (int y = 0; y < kClipH; ++y) {
    for (int x = 0; x < kClipW; ++x) {
      const unsigned char* c = kChart[(y / kPatchH) * 4 + x / kPatchW];
      for (int k = 0; k < 3; ++k) frame[(y * kClipW + x) * 3 + k] = c[k];
    }
  }
  for (int n = 0; n < frames; ++n) raw.write(reinterpret_cast<const char*>(frame.data()), frame.size());
}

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
    std::string chart = (gDir / "chart.rgb").string();
    writeChart(chart, 4);
    for (const ChartClip& c : kChartClips) {
      std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 64x48 -r 24 -i " + chart + " " + c.encode +
                        " " + (gDir / c.file).string();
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

// ---------------------------------------------------------------------------------------------
// Colour: what is drawn from the decoder's planes against what GStreamer's own conversion to
// RGBA makes of the same frame, at the centre of each patch of the chart.

struct Rgb {
  int r, g, b;
};

Rgb patchCentre(const std::vector<unsigned char>& rgba, int stride, int patch) {
  int x = (patch % 4) * kPatchW + kPatchW / 2, y = (patch / 4) * kPatchH + kPatchH / 2;
  const unsigned char* p = rgba.data() + static_cast<size_t>(y) * stride + x * 4;
  return {p[0], p[1], p[2]};
}

Rgb drawnPatch(int patch) {
  TestPixel px = readTestPixel((patch % 4) * kPatchW + kPatchW / 2, (patch / 4) * kPatchH + kPatchH / 2);
  return {px.r, px.g, px.b};
}

// The first frame of a clip as today's path showed it: decoded, converted to RGBA by videoconvert.
bool referenceRgba(const std::string& path, std::vector<unsigned char>& rgba, int& stride, std::string& format) {
  ofGstEnsureInit();
  std::string desc =
      "filesrc location=\"" + path +
      "\" ! decodebin ! identity name=decoded ! videoconvert ! video/x-raw,format=RGBA ! appsink name=out";
  GstElement* pipe = gst_parse_launch(desc.c_str(), nullptr);
  if (pipe == nullptr) return false;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "out");
  gst_element_set_state(pipe, GST_STATE_PAUSED);
  GstSample* sample = nullptr;
  g_signal_emit_by_name(sink, "pull-preroll", &sample);
  bool ok = false;
  if (sample != nullptr) {
    GstVideoInfo info;
    GstMapInfo map;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_buffer_map(buf, &map, GST_MAP_READ)) {
      rgba.assign(map.data, map.data + map.size);
      stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
      gst_buffer_unmap(buf, &map);
      ok = true;
    }
    gst_sample_unref(sample);
  }
  // The decoder's own format, for the failure message.
  GstElement* decoded = gst_bin_get_by_name(GST_BIN(pipe), "decoded");
  GstPad* pad = gst_element_get_static_pad(decoded, "src");
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const char* f = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    format = f != nullptr ? f : "?";
    gst_caps_unref(caps);
  }
  gst_object_unref(pad);
  gst_object_unref(decoded);
  gst_element_set_state(pipe, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipe);
  return ok;
}

// Within codec rounding: the two conversions differ in arithmetic and chroma filtering (GStreamer's
// 8-bit BT.709 path rounds green 5 low), never in matrix or range: a wrong matrix moves a
// saturated patch by 10 and more, a wrong range by 15 and more.
constexpr int kConversionSlack = 6;
// The decoded picture against the chart itself: lossless encodes, 8-bit Y'CbCr rounding.
constexpr int kSourceSlack = 8;

void expectNear(Rgb got, Rgb want, int slack, const std::string& what) {
  EXPECT_LE(std::abs(got.r - want.r), slack) << what;
  EXPECT_LE(std::abs(got.g - want.g), slack) << what;
  EXPECT_LE(std::abs(got.b - want.b), slack) << what;
}

std::string describe(const char* where, int patch, Rgb got, Rgb want) {
  std::ostringstream s;
  s << where << " patch " << patch << ": drawn " << got.r << "," << got.g << "," << got.b << " against " << want.r
    << "," << want.g << "," << want.b;
  return s.str();
}

class ChartColours : public ::testing::TestWithParam<ChartClip> {};

INSTANTIATE_TEST_SUITE_P(Player, ChartColours, ::testing::ValuesIn(kChartClips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChartColours, DrawnPictureMatchesGStreamersRgba) {
  std::vector<unsigned char> reference;
  int stride = 0;
  std::string format;
  ASSERT_TRUE(referenceRgba((gDir / GetParam().file).string(), reference, stride, format));
  SCOPED_TRACE("decoder format " + format);
  ofVideoPlayer p;
  ASSERT_TRUE(p.loadMovie(GetParam().file));
  p.update();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
  p.draw(0, 0);
  for (int patch = 0; patch < 8; ++patch) {
    Rgb got = drawnPatch(patch);
    Rgb want = patchCentre(reference, stride, patch);
    expectNear(got, want, kConversionSlack, describe("GStreamer's RGBA", patch, got, want));
    Rgb source{kChart[patch][0], kChart[patch][1], kChart[patch][2]};
    expectNear(got, source, kSourceSlack, describe("chart", patch, got, source));
  }
  // Pixels read back on the CPU are the same picture.
  const unsigned char* px = p.getPixels();
  ASSERT_NE(px, nullptr);
  for (int patch = 0; patch < 8; ++patch) {
    std::vector<unsigned char> mine(px, px + kClipW * kClipH * 4);
    expectNear(patchCentre(mine, kClipW * 4, patch), patchCentre(reference, stride, patch), kConversionSlack,
               "getPixels patch " + std::to_string(patch));
  }
}

// Layouts no decoder here gives for a file (hardware decoders give NV12 and P010): the chart
// converted by GStreamer into each, with the matrix and range of its colorimetry, is drawn from
// those planes and compared with GStreamer's conversion of the same frame back to RGBA.
struct RawLayout {
  const char* name;
  GstVideoFormat format;
  const char* colorimetry;
};

const RawLayout kRawLayouts[] = {
    {"nv12_bt601", GST_VIDEO_FORMAT_NV12, "bt601"},
    {"nv12_bt709", GST_VIDEO_FORMAT_NV12, "bt709"},
    {"nv12_full_range", GST_VIDEO_FORMAT_NV12, "1:4:0:0"},
    {"nv21_bt709", GST_VIDEO_FORMAT_NV21, "bt709"},
    {"p010_bt709", GST_VIDEO_FORMAT_P010_10LE, "bt709"},
    {"p010_bt601_full", GST_VIDEO_FORMAT_P010_10LE, "1:4:0:0"},
    {"p010_bt2020", GST_VIDEO_FORMAT_P010_10LE, "bt2020"},
    {"yv12_bt601", GST_VIDEO_FORMAT_YV12, "bt601"},
    {"i420_12bit_bt709", GST_VIDEO_FORMAT_I420_12LE, "bt709"},
    {"nv24_bt709", GST_VIDEO_FORMAT_NV24, "bt709"},
    {"bgrx", GST_VIDEO_FORMAT_BGRx, "sRGB"},
};

class RawLayouts : public ::testing::TestWithParam<RawLayout> {};

INSTANTIATE_TEST_SUITE_P(Player, RawLayouts, ::testing::ValuesIn(kRawLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame of its own memory in the given layout; stride padded past the width, as decoders do.
struct OwnFrame {
  GstVideoInfo info;
  std::vector<unsigned char> bytes;
  GstVideoFrame frame{};
  OwnFrame(GstVideoFormat format, const char* colorimetry) {
    gst_video_info_set_format(&info, format, kClipW, kClipH);
    gst_video_colorimetry_from_string(&info.colorimetry, colorimetry);
    // Pad every row by 64 bytes so that a stride mistake shows as a skewed picture.
    size_t offset = 0;
    for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info); ++i) {
      int rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(info.finfo, i, kClipH);
      info.stride[i] += 64;
      info.offset[i] = offset;
      offset += static_cast<size_t>(info.stride[i]) * rows;
    }
    info.size = offset;
    bytes.assign(offset, 0);
    frame.info = info;
    for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&info); ++i) frame.data[i] = bytes.data() + info.offset[i];
  }
};

TEST_P(RawLayouts, DrawnPlanesMatchGStreamersRgba) {
  ofGstEnsureInit();
  OwnFrame chart(GST_VIDEO_FORMAT_RGBA, "sRGB");
  for (int y = 0; y < kClipH; ++y) {
    for (int x = 0; x < kClipW; ++x) {
      const unsigned char* c = kChart[(y / kPatchH) * 4 + x / kPatchW];
      unsigned char* p = chart.bytes.data() + y * chart.info.stride[0] + x * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  OwnFrame planes(GetParam().format, GetParam().colorimetry);
  GstVideoConverter* in = gst_video_converter_new(&chart.info, &planes.info, nullptr);
  ASSERT_NE(in, nullptr);
  gst_video_converter_frame(in, &chart.frame, &planes.frame);
  gst_video_converter_free(in);
  std::vector<unsigned char> back;
  ASSERT_TRUE(ofGstFrameToRGBA(planes.frame, back));

  ofVideoPicture picture;
  ASSERT_TRUE(ofGstDescribeFrame(planes.frame, picture));
  ofVideoTexture texture;
  ASSERT_TRUE(texture.loadData(picture));
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor4f(1, 1, 1, 1);
  texture.draw(0, 0);
  for (int patch = 0; patch < 8; ++patch) {
    Rgb got = drawnPatch(patch);
    Rgb want = patchCentre(back, kClipW * 4, patch);
    expectNear(got, want, kConversionSlack, describe("GStreamer's RGBA", patch, got, want));
    Rgb source{kChart[patch][0], kChart[patch][1], kChart[patch][2]};
    expectNear(got, source, kSourceSlack, describe("chart", patch, got, source));
  }
  // A colour set for the layer modulates the picture as it does any texture.
  glColor4f(1, 0.5f, 0, 1);
  texture.draw(0, 0);
  glColor4f(1, 1, 1, 1);
  Rgb white = patchCentre(back, kClipW * 4, 0);
  Rgb got = drawnPatch(0);
  expectNear(got, {white.r, white.g / 2, 0}, kConversionSlack, "modulated by the colour");
}

// Decoding threads: one budget for the process. A movie alone decodes on every usable core; more
// movies share the budget (one thread each at least) instead of each taking every core, and a
// closed movie gives its share back.
TEST(DecoderThreads, MoviesShareOneBudgetSizedToTheUsableCores) {
  int cores = ofGstUsableCores();
  ASSERT_EQ(ofGstDecoderThreadsInUse(), 0);
  std::vector<ofVideoPlayer> players(4);
  ASSERT_TRUE(players[0].loadMovie("intra.mp4"));
  EXPECT_EQ(ofGstDecoderThreadsInUse(), cores);
  for (size_t i = 1; i < players.size(); ++i) ASSERT_TRUE(players[i].loadMovie("intra.mp4"));
  // Past the budget each further movie gets one thread: not one a core each.
  EXPECT_LE(ofGstDecoderThreadsInUse(), cores + static_cast<int>(players.size()) - 1);
  EXPECT_GE(ofGstDecoderThreadsInUse(), static_cast<int>(players.size()));
  for (auto& p : players) p.close();
  // A close finishes off the frame loop: the share comes back once the pipeline is gone.
  for (int i = 0; i < 1000 && ofGstDecoderThreadsInUse() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ofGstDecoderThreadsInUse(), 0);
  // Given back, the budget serves the next movie whole again.
  ASSERT_TRUE(players[0].loadMovie("intra.mp4"));
  EXPECT_EQ(ofGstDecoderThreadsInUse(), cores);
}

}  // namespace
