// The blob pass through the toolkit's image classes, exactly as the server runs it, beside the
// same OpenCV steps called directly, on the same frames in the same run.
// Usage: bench_blob_pass [rounds] [steps]   ("steps" adds the time of each step)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"

namespace {
using Clock = std::chrono::steady_clock;
// The same difference threshold a new server starts with (kBlobThreshold), so both passes here cut
// where the server does.
constexpr int kThreshold = 80;

// Both images are w x h pixels of 3 bytes (red, green, blue), rows top first, the layout findBlobs
// takes; blobs is the count each pass must find.
struct Scene {
  int w, h, blobs;
  std::vector<unsigned char> background, frame;
};

// A dim, slightly noisy background; the frame adds bright rectangles of distinct sizes that
// stay well apart, so each is one blob.
Scene makeScene(int w, int h, int blobs) {
  // The frame starts empty and is filled from the background once the background has its noise.
  Scene s{w, h, blobs, std::vector<unsigned char>(size_t(w) * h * 3), {}};
  unsigned seed = 12345;
  for (auto& p : s.background) {
    // A fixed-seed linear congruential step, so every run builds the same background; each byte
    // lands in 40 to 55, far below the threshold.
    seed = seed * 1103515245u + 12345u;
    p = static_cast<unsigned char>(40 + (seed >> 16) % 16);
  }
  // Outside the rectangles the frame equals the background, so the difference there is exactly 0
  // and only the rectangles pass the threshold.
  s.frame = s.background;
  // Five columns by two rows of cells, so the layout places up to 10 rectangles; at 640 x 480 a
  // cell is 128 x 240.
  int cols = 5, cellW = w / cols, cellH = h / 2;
  for (int b = 0; b < blobs; ++b) {
    int cx = (b % cols) * cellW, cy = (b / cols) * cellH;
    // Width is half a cell plus up to a quarter, height likewise, so sizes differ by index. For b
    // = 3 at 640 x 480: rw = 64 + 21 = 85, rh = 120 + 33 = 153. Offset 8 into the cell and at most
    // 95 wide, each rectangle ends before the next cell begins, keeping a background gap between
    // blobs.
    int rw = cellW / 2 + (b * 7) % (cellW / 4), rh = cellH / 2 + (b * 11) % (cellH / 4);
    for (int y = cy + 8; y < cy + 8 + rh; ++y)
      for (int x = cx + 8; x < cx + 8 + rw; ++x)
        for (int c = 0; c < 3; ++c) s.frame[(size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(200 + c * 20);
  }
  return s;
}

// Runs the same calls as findBlobs in the same order, with the background learned once in the
// constructor instead of through a learnBackground flag.
struct ToolkitPass {
  ofxCvColorImage colorImage;
  ofxCvGrayscaleImage grayImage, grayBackground, grayDifference;
  ofxCvContourFinder contourFinder;
  int w, h;

  // The images are allocated at the scene's size before use, and the gray background is taken from
  // the background image exactly as findBlobs takes it on its first frame.
  ToolkitPass(const Scene& s) : w(s.w), h(s.h) {
    colorImage.allocate(w, h);
    grayImage.allocate(w, h);
    grayBackground.allocate(w, h);
    grayDifference.allocate(w, h);
    colorImage.setFromPixels(s.background.data(), w, h);
    grayImage = colorImage;
    grayBackground = grayImage;
  }

  // Returns a checksum: the sum of blob centroid x values plus the blob count times 1e6. Centroid
  // sums stay far below 1e6 at these sizes (10 blobs x 1280 at most), so main recovers the count
  // by dividing by 1e6.
  float run(const unsigned char* pixels) {
    colorImage.setFromPixels(pixels, w, h);
    grayImage = colorImage;
    grayDifference.absDiff(grayBackground, grayImage);
    grayDifference.threshold(kThreshold, false);
    // Same limits as findBlobs: area above 20, below a third of the frame computed in floating
    // point and truncated, at most 10 blobs, holes searched, contours approximated.
    contourFinder.findContours(grayDifference, 20, static_cast<int>(float(w) * float(h) / 3.0), 10, true, true);
    float sum = 0;
    for (int i = 0; i < contourFinder.nBlobs; ++i) sum += contourFinder.blobs[i].centroid.x;
    return sum + contourFinder.nBlobs * 1e6f;
  }
};

// The tracker keeps its own copy of each camera frame (the camera's buffer is replaced by the
// next frame, and a frame of another size must leave the last one in place), so the peer copies
// the frame too before it converts it.
struct DirectPass {
  // background is the gray background; color is a buffer of its own that each frame is copied
  // into; gray and diff are reused from frame to frame.
  cv::Mat background, color, gray, diff;
  std::vector<std::vector<cv::Point>> contours;
  int w, h;

  DirectPass(const Scene& s) : w(s.w), h(s.h) {
    // Wraps the scene's bytes without copying them; cvtColor then writes the gray background into
    // a buffer of background's own.
    cv::Mat bg(h, w, CV_8UC3, const_cast<unsigned char*>(s.background.data()));
    cv::cvtColor(bg, background, cv::COLOR_RGB2GRAY);
    // Allocated once here so the memcpy in run always has w x h x 3 bytes to write to.
    color.create(h, w, CV_8UC3);
  }

  float run(const unsigned char* pixels) {
    std::memcpy(color.data, pixels, static_cast<size_t>(w) * h * 3);
    cv::cvtColor(color, gray, cv::COLOR_RGB2GRAY);
    cv::absdiff(background, gray, diff);
    // Bytes above kThreshold become 255, the rest 0, the same binary image the toolkit's threshold
    // gives.
    cv::threshold(diff, diff, kThreshold, 255, cv::THRESH_BINARY);
    contours.clear();
    cv::findContours(diff, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    // Integer division before the conversion: 640 x 480 gives 102400, the same value the toolkit's
    // truncated float gives.
    double maxArea = w * h / 3;
    std::vector<std::pair<double, size_t>> kept;
    for (size_t i = 0; i < contours.size(); ++i) {
      double a = std::fabs(cv::contourArea(contours[i]));
      // Strict bounds on both sides, matching the toolkit's minimum and maximum area.
      if (a > 20 && a < maxArea) kept.emplace_back(a, i);
    }
    // Largest first and cut to 10, so the same blobs as the toolkit's are kept when more than 10
    // pass the area test.
    std::sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (kept.size() > 10) kept.resize(10);
    float sum = 0;
    for (auto& k : kept) {
      cv::Moments m = cv::moments(contours[k.second]);
      // The centroid x is m10 / m00; a zero-area contour would divide by zero and is left out of
      // the sum.
      if (m.m00 != 0) sum += static_cast<float>(m.m10 / m.m00);
    }
    // Same encoding as ToolkitPass::run, so main reads both counts the same way.
    return sum + kept.size() * 1e6f;
  }
};

// Mean microseconds per run over n runs of the same frame.
template <typename Pass>
double timeBatch(Pass& pass, const unsigned char* pixels, int n, volatile float& sink) {
  auto t0 = Clock::now();
  // Each result goes into the volatile sink, so the work of every run is used and cannot be
  // dropped.
  for (int i = 0; i < n; ++i) sink = sink + pass.run(pixels);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// Mean microseconds of one call of step, over n calls.
template <typename Step>
double timeStep(Step step, int n) {
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) step();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// Where the time of each pass goes, step by step (the steps of one pass in their order).
void printSteps(ToolkitPass& t, DirectPass& d, const Scene& s, int n) {
  const unsigned char* px = s.frame.data();
  int w = s.w, h = s.h, maxArea = w * h / 3;
  // One full pass each first, so every image and d.diff holds this frame's data before the steps
  // are timed one at a time.
  t.run(px);
  d.run(px);
  std::printf("  toolkit steps us: setFromPixels %.1f, gray %.1f, absDiff %.1f, threshold %.1f, findContours %.1f\n",
              timeStep([&] { t.colorImage.setFromPixels(px, w, h); }, n),
              timeStep([&] { t.grayImage = t.colorImage; }, n),
              timeStep([&] { t.grayDifference.absDiff(t.grayBackground, t.grayImage); }, n),
              timeStep([&] { t.grayDifference.threshold(kThreshold, false); }, n),
              timeStep(
                  [&] {
                    // Each findContours call gets a freshly made thresholded image; the cost of
                    // remaking it is then removed by subtracting the timing of those two steps
                    // alone.
                    t.grayDifference.absDiff(t.grayBackground, t.grayImage);
                    t.grayDifference.threshold(kThreshold, false);
                    t.contourFinder.findContours(t.grayDifference, 20, maxArea, 10, true, true);
                  },
                  n) -
                  timeStep(
                      [&] {
                        t.grayDifference.absDiff(t.grayBackground, t.grayImage);
                        t.grayDifference.threshold(kThreshold, false);
                      },
                      n));
  // Wraps the frame without copying it; the direct step list has no copy of its own, unlike
  // DirectPass::run.
  cv::Mat frame(h, w, CV_8UC3, const_cast<unsigned char*>(px));
  cv::Mat binary;
  // binary keeps a copy of this frame's thresholded difference, so each timed findContours starts
  // from the same image while d.diff is rewritten by the threshold step.
  cv::threshold(d.diff, binary, 0, 255, cv::THRESH_BINARY);
  std::printf("  direct steps us:  cvtColor %.1f, absdiff %.1f, threshold %.1f, findContours %.1f\n",
              timeStep([&] { cv::cvtColor(frame, d.gray, cv::COLOR_RGB2GRAY); }, n),
              timeStep([&] { cv::absdiff(d.background, d.gray, d.diff); }, n),
              timeStep([&] { cv::threshold(d.diff, d.diff, kThreshold, 255, cv::THRESH_BINARY); }, n),
              timeStep(
                  [&] {
                    d.contours.clear();
                    cv::findContours(binary, d.contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
                  },
                  n));
}

// Takes its own copy to sort; an even count averages the two middle values, so {1, 3, 5, 7} gives
// 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
}  // namespace

int main(int argc, char** argv) {
  // 15 rounds by default; a first argument that is not a number reads as 0.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  bool steps = argc > 2 && std::string(argv[2]) == "steps";
  // One OpenCV thread, so both passes run on a single core and their times compare.
  cv::setNumThreads(1);
  struct Case {
    int w, h, blobs;
  } cases[] = {{640, 480, 2}, {640, 480, 10}, {1280, 720, 2}, {1280, 720, 10}};
  // volatile, so the writes in timeBatch are kept.
  volatile float sink = 0;
  std::printf("%-10s %5s %14s %14s %8s\n", "size", "blobs", "toolkit us", "direct us", "ratio");
  for (const Case& c : cases) {
    Scene s = makeScene(c.w, c.h, c.blobs);
    ToolkitPass toolkit(s);
    DirectPass direct(s);
    // One untimed pass each checks that both find exactly the expected blobs before any timing
    // counts.
    float a = toolkit.run(s.frame.data()), b = direct.run(s.frame.data());
    int nToolkit = static_cast<int>(a / 1e6f), nDirect = static_cast<int>(b / 1e6f);
    if (nToolkit != c.blobs || nDirect != c.blobs) {
      std::fprintf(stderr, "blob counts differ: toolkit %d, direct %d, expected %d\n", nToolkit, nDirect, c.blobs);
      return 1;
    }
    // Aim for batches of about 20 ms; alternate which pass goes first in each round.
    double once = timeBatch(toolkit, s.frame.data(), 20, sink);
    // Batch size is 20000 us divided by the time of one call, at least 5 calls; a call under 1 us
    // counts as 1 us. One call of 800 us gives 25 calls.
    int batch = std::max(5, static_cast<int>(20000 / std::max(once, 1.0)));
    std::vector<double> tk, dr;
    for (int r = 0; r < rounds; ++r) {
      // Odd rounds time the toolkit first, even rounds the direct pass first, so neither always
      // runs on a warmer cache.
      if (r % 2) {
        tk.push_back(timeBatch(toolkit, s.frame.data(), batch, sink));
        dr.push_back(timeBatch(direct, s.frame.data(), batch, sink));
      } else {
        dr.push_back(timeBatch(direct, s.frame.data(), batch, sink));
        tk.push_back(timeBatch(toolkit, s.frame.data(), batch, sink));
      }
    }
    // Medians of the per-round means; a ratio above 1 means the toolkit pass is slower.
    double mt = median(tk), md = median(dr);
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", c.w, c.h);
    std::printf("%-10s %5d %14.1f %14.1f %8.3f\n", size, c.blobs, mt, md, mt / md);
    std::printf("RESULT blob pass %-9s %2d blobs %10.1f us | peer direct OpenCV %10.1f us | ratio %.3f (goal <= 1.1)\n",
                size, c.blobs, mt, md, mt / md);
    // The step times use the same batch size as the rounds.
    if (steps) printSteps(toolkit, direct, s, batch);
    std::fflush(stdout);
  }
  return 0;
}
