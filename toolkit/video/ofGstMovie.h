#pragma once
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The movie backend: a playbin whose video sink is an appsink delivering RGBA. Every method is
// called on the main thread; only the appsink callbacks and the flush probe run on GStreamer's
// streaming threads, and they touch nothing but the pending-frame slot.
class ofGstMovie {
 public:
  ofGstMovie();
  ~ofGstMovie();
  ofGstMovie(const ofGstMovie&) = delete;
  ofGstMovie& operator=(const ofGstMovie&) = delete;

  // Unloads the movie held before, then opens a data-folder file or a network name and waits
  // (bounded) until its first frame is decoded. Each load starts with the playback defaults.
  bool load(const std::string& name);
  void close();
  bool isLoaded() const { return pipeline != nullptr; }

  // Reads the bus (end, loop, errors) and takes in the newest decoded frame; true when a frame
  // arrived since the last call.
  bool update();

  // The frame taken in by the last update: RGBA, rows top first, getStride() bytes apart.
  const unsigned char* getPixels() const;
  int getStride() const;
  int getWidth() const { return width; }
  int getHeight() const { return height; }
  // Counts frames taken in since the load; lets the player know whether its texture is behind.
  uint64_t getFrameSerial() const { return frameSerial; }
  uint64_t uploadedSerial = 0;

  void play();
  void stop();
  void setPaused(bool paused);
  void setSpeed(float speed);
  void setVolume(int volume);
  void setLoopState(int state);
  void setFrame(int frame);
  void setPosition(float pct);

  int getTotalNumFrames() const { return totalFrames; }
  int getCurrentFrame() const;
  float getPosition() const;
  float getDuration() const;
  float getSpeed() const { return speed; }
  int getLoopState() const { return loopState; }
  bool isMovieDone() const { return done; }
  bool isPlaying() const { return started && !paused && !done; }
  bool isPaused() const { return paused; }

 private:
  struct ObjectUnref {
    void operator()(gpointer p) const {
      if (p != nullptr) gst_object_unref(p);
    }
  };
  struct SampleUnref {
    void operator()(GstSample* s) const {
      if (s != nullptr) gst_sample_unref(s);
    }
  };
  using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
  using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
  using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

  static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
  static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
  static GstPadProbeReturn onFlush(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void addSegmentJoin(GstElement* sink);
  // Non-flushing seeks wait for the demuxer's streaming thread, which may be blocked on a full
  // queue for a frame period (or for as long as the movie is paused), so they are sent from
  // GStreamer's thread pool. The gate lets a later flushing seek from the main thread win.
  struct SeekGate;
  struct AsyncSeek;
  static void runAsyncSeek(GstElement* pipeline, gpointer seek);
  void sendSeekAsync(GstEvent* ev);
  void storeSample(GstSample* sample);

  bool waitForPreroll(bool network, std::string& why);
  bool takeFrame();
  void releaseFrame();
  void handleMessage(GstMessage* msg);
  void reachEnd();
  bool seek(gint64 pos, bool flush);
  gint64 endNs() const;  // the end of the last frame
  gint64 positionNs() const;
  gint64 frameTimeNs(int frame) const;
  double seekRate() const;
  void applyState();

  ElementPtr pipeline;
  ElementPtr appsink;
  BusPtr bus;
  std::string name;
  bool network = false;

  // Written by the streaming threads: only the newest decoded frame is kept. A flush reaching the
  // appsink drops it, since it was decoded before the seek that caused the flush.
  std::mutex pendingMutex;
  SamplePtr pending;

  // The frame taken in on the main thread, mapped while it is held.
  SamplePtr current;
  GstVideoFrame currentFrame{};
  bool currentMapped = false;
  uint64_t frameSerial = 0;

  int width = 0;
  int height = 0;
  double fps = 0;
  gint64 durationNs = -1;
  int totalFrames = 0;

  // Playback state as the caller set it.
  bool started = false;
  bool paused = false;
  bool done = false;
  float speed = 1;
  int loopState = 3;
  int volume = 255;
  mutable int lastFrame = 0;

  std::shared_ptr<SeekGate> seekGate;
  gint64 lastFlushPos = 0;  // where the last flushing seek went, to send it again if overtaken

  // Seek bookkeeping: the rate in force, whether the last seek was a segment seek, whether the
  // source posts SEGMENT_DONE at all (it does not over HTTP), and the markers that tell
  // end-of-stream messages from before a flushing seek apart from those after it.
  double appliedRate = 1;
  bool segmentActive = false;
  bool segmentLoopOk = true;
  bool reverseWarned = false;
  guint32 lastSeekSeqnum = GST_SEQNUM_INVALID;
  unsigned markersPosted = 0;
  unsigned markersSeen = 0;
};
