/*
 * Tests ofVideoGrabber against GStreamer sources named in an environment variable, with no real
 * camera needed. Each test gets a fresh temp folder, writes PNG frame sequences into it or uses a
 * live videotestsrc, opens the grabber, polls it for frames and checks sizes, pixel layout, frame
 * order, failure logging, device listing, close and reopen, and GL drawing. CameraSource sets the
 * source for one scope. writePngSequence and pngCamera make the frames and the pipeline that reads
 * them, and waitForFrame and pixelAt read the frames back.
 */
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gl_test_window.h"
#include "ofLog.h"
#include "ofVideoGrabber.h"

namespace fs = std::filesystem;

namespace {

// One pixel in R, G, B byte order: the order written to the raw files and read back by pixelAt.
struct Rgb {
  unsigned char r, g, b;
};

// Sets the camera source for one test and restores "no override" afterwards.
class CameraSource {
 public:
  // The final 1 overwrites a source left by an earlier case; the destructor unsets the variable
  // rather than restoring it, so a value set before the test does not survive.
  explicit CameraSource(const std::string& description) { setenv("TAMBERLIN_CAMERA_SOURCE", description.c_str(), 1); }
  ~CameraSource() { unsetenv("TAMBERLIN_CAMERA_SOURCE"); }
};

// Writes frames f000.png, f001.png, ... of w x h into dir; pixel(x, y, frame) gives each colour.
// Raw RGB files (rows padded to 4 bytes, as GStreamer lays them out) go through pngenc.
void writePngSequence(const fs::path& dir, int w, int h, int frames, const std::function<Rgb(int, int, int)>& pixel) {
  fs::create_directories(dir);
  // Rounds the row length up to a multiple of 4: w = 161 gives 483 + 3 = 486, masked to 484; w =
  // 40 gives 120 unchanged.
  const int stride = (w * 3 + 3) & ~3;
  for (int f = 0; f < frames; ++f) {
    // Zero-filled, so the padding bytes at each row's end stay 0.
    std::vector<unsigned char> raw(static_cast<size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Rgb c = pixel(x, y, f);
        unsigned char* p = &raw[static_cast<size_t>(y) * stride + x * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "raw%03d.rgb", f);
    FILE* out = std::fopen((dir / name).c_str(), "wb");
    // A fatal assertion in this void helper returns from the helper only; the calling test records
    // the failure and goes on.
    ASSERT_NE(out, nullptr);
    std::fwrite(raw.data(), 1, raw.size(), out);
    std::fclose(out);
  }
  // multifilesrc reads one raw file per buffer, and the caps tell it the layout; pngenc writes one
  // f%03d.png per frame, numbered from 0 like the raw files.
  const std::string cmd = "gst-launch-1.0 -q multifilesrc location=" + (dir / "raw%03d.rgb").string() +
                          " index=0 caps=video/x-raw,format=RGB,width=" + std::to_string(w) +
                          ",height=" + std::to_string(h) +
                          ",framerate=10/1 ! pngenc ! multifilesink location=" + (dir / "f%03d.png").string();
  // std::system returns 0 only when the pipeline exits cleanly; the command is added to the
  // failure message.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Deletes the raw files, so the folder holds only the PNGs the camera pipeline reads.
  for (int f = 0; f < frames; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "raw%03d.rgb", f);
    fs::remove(dir / name);
  }
}

// A camera made of the PNG sequences in root/cam{id}; a missing folder is a missing device.
// `paced` plays the frames at their 10 fps instead of as fast as they decode. A camera that is to
// open must not run out of frames while it opens: a busy machine may see the end of a short
// unpaced sequence before its first frame, so those tests play enough identical frames, paced.
constexpr int kStillFrames = 30;
// The cam{id} part is kept as written; the missing-device test expects device 3 to report "cam3".
// identity sync=true holds each buffer until its timestamp, which gives the pacing.
std::string pngCamera(const fs::path& root, bool paced = false) {
  return "multifilesrc location=" + (root / "cam{id}" / "f%03d.png").string() +
         " index=0 caps=image/png,framerate=10/1 ! pngdec" + (paced ? " ! identity sync=true" : "");
}

// Polls grabFrame until a new frame arrives (bounded).
bool waitForFrame(ofVideoGrabber& grabber) {
  // The bound is about 1000 × 5 ms, roughly 5 s, before the helper gives up.
  for (int i = 0; i < 1000; ++i) {
    grabber.grabFrame();
    if (grabber.isFrameNew()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Assumes tightly packed rows of width × 3 bytes: in a 161-wide frame, (37, 25) starts at (25·161
// + 37)·3 = 12186.
Rgb pixelAt(ofVideoGrabber& grabber, int x, int y) {
  const unsigned char* p =
      grabber.getPixels() + (static_cast<size_t>(y) * static_cast<int>(grabber.getWidth()) + x) * 3;
  return {p[0], p[1], p[2]};
}

class GrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array; it returns
    // null if no folder could be made.
    char pattern[] = "/tmp/grabber_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// Live videotestsrc takes any size, so 800x600 and 161x97 come back as asked. The PNG camera only
// has 320x240. The range clamps 800x600 to its 300x200 maximum, and from the lists 300x200 goes to
// 320x240. Each size is checked again after a frame arrives.
TEST_F(GrabberTest, OpensAtTheNearestSizeTheSourceOffers) {
  writePngSequence(root / "cam0", 320, 240, kStillFrames, [](int, int, int) { return Rgb{1, 2, 3}; });
  struct Case {
    std::string source;
    int askW, askH, wantW, wantH;
  } cases[] = {
      {"videotestsrc is-live=true", 800, 600, 800, 600},
      {"videotestsrc is-live=true", 161, 97, 161, 97},
      {pngCamera(root, true), 800, 600, 320, 240},
      {"videotestsrc is-live=true ! video/x-raw,width=[100,300],height=[100,200]", 800, 600, 300, 200},
      {"videotestsrc is-live=true ! video/x-raw,width={160,320,640},height={120,240,480}", 300, 200, 320, 240},
  };
  // Each case builds its own source and grabber, so both end with the iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " asked " + std::to_string(c.askW) + "x" + std::to_string(c.askH));
    CameraSource env(c.source);
    ofVideoGrabber grabber;
    ASSERT_TRUE(grabber.initGrabber(c.askW, c.askH, false));
    EXPECT_EQ(grabber.getWidth(), static_cast<float>(c.wantW));
    EXPECT_EQ(grabber.getHeight(), static_cast<float>(c.wantH));
    ASSERT_TRUE(waitForFrame(grabber));
    EXPECT_EQ(grabber.getWidth(), static_cast<float>(c.wantW));
  }
}

// Red is x (0..160) and green is y·4 (at most 196), so both fit a byte. The last column and the
// last row catch a wrong stride or a flipped image.
TEST_F(GrabberTest, PixelsAreTightlyPackedRgbTopRowFirst) {
  // 161 pixels wide: GStreamer pads each RGB row to 484 bytes, the grabber must not.
  const int w = 161, h = 50;
  writePngSequence(root / "cam0", w, h, kStillFrames, [](int x, int y, int) {
    return Rgb{static_cast<unsigned char>(x), static_cast<unsigned char>(y * 4), 77};
  });
  CameraSource env(pngCamera(root, true));
  ofVideoGrabber grabber;
  ASSERT_TRUE(grabber.initGrabber(w, h, false));
  ASSERT_NE(grabber.getPixels(), nullptr);
  EXPECT_EQ(grabber.getPixels()[0], 0) << "zeros before the first frame is taken";
  ASSERT_TRUE(waitForFrame(grabber));
  for (auto [x, y] : {std::pair{0, 0}, {160, 0}, {0, 1}, {37, 25}, {160, 49}}) {
    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
    const Rgb p = pixelAt(grabber, x, y);
    EXPECT_EQ(p.r, x);
    EXPECT_EQ(p.g, y * 4);
    EXPECT_EQ(p.b, 77);
  }
}

// Red is frame·20, at most 140; PNG is lossless, so dividing by 20 gives back the exact frame
// number.
TEST_F(GrabberTest, FramesArriveInOrderAndIsFrameNewFallsWithoutANewOne) {
  const int frames = 8;
  writePngSequence(root / "cam0", 32, 24, frames, [](int, int, int f) {
    return Rgb{static_cast<unsigned char>(f * 20), 0, 0};
  });
  CameraSource env(pngCamera(root, true));
  ofVideoGrabber grabber;
  ASSERT_TRUE(grabber.initGrabber(32, 24, false));
  std::vector<int> seen;
  // Stops once the last frame is seen, or after about 2000 polls of 5 ms each.
  for (int i = 0; i < 2000 && (seen.empty() || seen.back() != frames - 1); ++i) {
    grabber.grabFrame();
    if (grabber.isFrameNew()) seen.push_back(pixelAt(grabber, 5, 5).r / 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), frames - 1);
  // Strictly rising values mean no frame was reported as new twice.
  EXPECT_GE(seen.size(), 2u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "at grab " << i;
  // The sequence has ended: no new frame, and the last one stays.
  grabber.grabFrame();
  EXPECT_FALSE(grabber.isFrameNew());
  EXPECT_EQ(pixelAt(grabber, 5, 5).r, (frames - 1) * 20);
}

// Device 7 and cam3 are expected not to exist, and the unknown element cannot be built; each must
// fail with the device number and the cause on stderr.
TEST_F(GrabberTest, MissingDevicesFailAtOnceWithOneLogLine) {
  writePngSequence(root / "cam0", 32, 24, 1, [](int, int, int) { return Rgb{1, 2, 3}; });
  struct Case {
    const char* what;
    std::string source;  // empty: the default V4L2 device
    int id;
    std::string reason;
  } cases[] = {
      {"no /dev/video7", "", 7, "/dev/video7"},
      {"no PNG folder for device 3", pngCamera(root), 3, "cam3"},
      {"unknown element", "nosuchcamerasrc", 0, "nosuchcamerasrc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only cases with a source set the variable; the empty case leaves it unset so the default
    // device is used.
    std::unique_ptr<CameraSource> env;
    if (!c.source.empty()) env = std::make_unique<CameraSource>(c.source);
    ofVideoGrabber grabber;
    grabber.setDeviceID(c.id);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const bool opened = grabber.initGrabber(640, 480, false);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    // Well below the wait for a first frame: the failure itself was seen.
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_NE(log.find("[error] camera: could not open device " + std::to_string(c.id)), std::string::npos) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    grabber.grabFrame();
    EXPECT_FALSE(grabber.isFrameNew());
  }
}

// Output depends on history: nothing before any open, a device list or "none found" after a failed
// attempt, and a note about the variable once it is set.
TEST_F(GrabberTest, ListDevicesIsSilentBeforeTheFirstAttempt) {
  ofVideoGrabber grabber;
  testing::internal::CaptureStdout();
  grabber.listDevices();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  grabber.setDeviceID(7);
  grabber.initGrabber(64, 48, false);  // fails: there is no camera here
  testing::internal::CaptureStdout();
  grabber.listDevices();
  const std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(listed.find("no capture devices found") != std::string::npos ||
              listed.find("capture devices:") != std::string::npos)
      << listed;

  CameraSource env("videotestsrc is-live=true");
  testing::internal::CaptureStdout();
  grabber.listDevices();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("camera source from TAMBERLIN_CAMERA_SOURCE"),
            std::string::npos);
}

// Closing an unopened grabber and closing twice must both be harmless; the last size stays
// readable after close.
TEST_F(GrabberTest, CloseKeepsTheSizeAndReopenTakesANewOne) {
  CameraSource env("videotestsrc is-live=true");
  ofVideoGrabber grabber;
  grabber.close();  // never opened
  ASSERT_TRUE(grabber.initGrabber(200, 100, false));
  ASSERT_TRUE(waitForFrame(grabber));
  grabber.close();
  grabber.close();
  EXPECT_EQ(grabber.getWidth(), 200.f);
  EXPECT_EQ(grabber.getHeight(), 100.f);
  grabber.grabFrame();
  EXPECT_FALSE(grabber.isFrameNew());

  ASSERT_TRUE(grabber.initGrabber(120, 90, false));
  EXPECT_EQ(grabber.getWidth(), 120.f);
  EXPECT_EQ(grabber.getHeight(), 90.f);
  ASSERT_TRUE(waitForFrame(grabber));
  // Opening while open replaces the running camera.
  ASSERT_TRUE(grabber.initGrabber(64, 48, false));
  ASSERT_TRUE(waitForFrame(grabber));
  EXPECT_EQ(grabber.getWidth(), 64.f);
}

// videotestsrc offers no controls, so an open camera prints that message; nothing is printed
// before opening or after closing.
TEST_F(GrabberTest, VideoSettingsPrintsOnlyWhileACameraIsOpen) {
  CameraSource env("videotestsrc is-live=true");
  ofVideoGrabber grabber;
  testing::internal::CaptureStdout();
  grabber.videoSettings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_TRUE(grabber.initGrabber(64, 48, false));
  testing::internal::CaptureStdout();
  grabber.videoSettings();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("has no controls"), std::string::npos);

  grabber.close();
  testing::internal::CaptureStdout();
  grabber.videoSettings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// GL: one window for the draw test, one unit = one pixel, origin top-left.
constexpr int kWinW = 160, kWinH = 120;

void ensureWindow() { openTestWindow("grabber_test", kWinW, kWinH); }

Rgb screenAt(int x, int y) {
  TestPixel p = readTestPixel(x, y);
  return {p.r, p.g, p.b};
}

bool sameColour(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// draw(10, 10) at natural size covers x 10..49 and y 10..29. (20, 12) is source row 2, so red;
// (45, 27) is row 17, so blue; (55, 12) lies past x 49.
TEST_F(GrabberTest, DrawShowsTheLastFrameUprightOnlyWhileOpen) {
  ensureWindow();
  // Top half red, bottom half blue: a flipped upload would show blue at the top.
  writePngSequence(root / "cam0", 40, 20, kStillFrames, [](int, int y, int) {
    return y < 10 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  CameraSource env(pngCamera(root, true));
  const Rgb black{0, 0, 0}, red{255, 0, 0}, blue{0, 0, 255};
  // Clears to black and sets a white current colour, so a tint cannot change the colours compared.
  auto frame = [](ofVideoGrabber& g, auto draw) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1, 1, 1, 1);
    draw(g);
  };

  ofVideoGrabber grabber;
  ASSERT_TRUE(grabber.initGrabber(40, 20, true));
  frame(grabber, [](ofVideoGrabber& g) { g.draw(10, 10); });
  EXPECT_TRUE(sameColour(screenAt(20, 12), black)) << "no frame taken yet, nothing drawn";

  ASSERT_TRUE(waitForFrame(grabber));
  frame(grabber, [](ofVideoGrabber& g) { g.draw(10, 10); });
  EXPECT_TRUE(sameColour(screenAt(20, 12), red));
  EXPECT_TRUE(sameColour(screenAt(45, 27), blue));
  EXPECT_TRUE(sameColour(screenAt(5, 5), black));
  EXPECT_TRUE(sameColour(screenAt(55, 12), black)) << "natural size is 40 wide";

  // Stretched to 160x80, each source row is 4 pixels tall: y 20 is row 5 (red), y 60 is row 15
  // (blue), and y 100 lies below the picture.
  frame(grabber, [](ofVideoGrabber& g) { g.draw(0, 0, 160, 80); });
  EXPECT_TRUE(sameColour(screenAt(150, 20), red));
  EXPECT_TRUE(sameColour(screenAt(150, 60), blue));
  EXPECT_TRUE(sameColour(screenAt(150, 100), black));

  grabber.close();
  frame(grabber, [](ofVideoGrabber& g) { g.draw(10, 10); });
  EXPECT_TRUE(sameColour(screenAt(20, 12), black)) << "closed: texture released";
}

}  // namespace
