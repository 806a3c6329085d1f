#pragma once
#include <gst/gst.h>

#include <mutex>
#include <string>
#include <vector>

// The start of every video frame of a movie file, read from the demuxer's own timestamps
// (demuxing and parsing only, nothing is decoded), so that frame n is the n-th frame of the file
// whatever its frame rate does. The file is read on GStreamer's threads; the owner polls.
class ofGstFrameIndex {
 public:
  struct Frame {
    gint64 pts;         // buffer timestamp, as the player's own demuxer will stamp the frame
    gint64 streamTime;  // the position a seek names to reach the frame
  };

  explicit ofGstFrameIndex(const std::string& path);
  ~ofGstFrameIndex();
  ofGstFrameIndex(const ofGstFrameIndex&) = delete;
  ofGstFrameIndex& operator=(const ofGstFrameIndex&) = delete;

  // Waits until the whole file has been read, it failed, or the monotonic deadline (in
  // microseconds, as g_get_monotonic_time) passes. True when the index is complete.
  bool wait(gint64 deadline);
  // Without waiting: true once complete; false while reading or after a failure.
  bool poll() { return wait(0); }
  bool failed() const { return failure; }
  // The frames in presentation order, and the end of the last one; valid once complete.
  const std::vector<Frame>& frames() const { return sorted; }
  gint64 endStreamTime() const { return end; }

 private:
  static void onPadAdded(GstElement* parsebin, GstPad* pad, gpointer self);
  static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void finish();

  GstElement* pipeline = nullptr;
  GstBus* bus = nullptr;
  bool complete = false;
  bool failure = false;

  // Written by the streaming thread of the one video stream.
  std::mutex mutex;
  GstPad* videoPad = nullptr;
  GstSegment segment{};
  std::vector<Frame> collected;
  gint64 lastDuration = -1;

  std::vector<Frame> sorted;
  gint64 end = -1;
};
