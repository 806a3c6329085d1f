#pragma once
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofMovieFrameRecord.h"
#include "ofVideoTexture.h"

class ofGstFrameIndex;
struct ofGstStartShift;

// The movie backend: a playbin whose video sink is videoflip (turning phone footage upright) in
// front of an appsink taking the decoder's own format.
//
// load() and close() may run on any thread (no GL, no state shared with other movies); the other
// public methods run on the thread that calls update(), and none waits for the decoder: the
// commands only change the wanted state, and update() brings the pipeline to it, handing seeks and
// state changes to the movie's sender thread. The picture changes when the frame asked for has
// been decoded; until then the old one stays. The streaming threads only hand over frames (tagged
// with the seek they belong to); the bus carries ends, errors and the outcome of seeks.
//
// Passes, seeks and states. The wanted state is the mode (Stopped, Playing, Ended), pause, speed,
// loop and a frame to show; the pass state (Pass) is what the pipeline was last asked for and has
// reported. commit() alone compares the two and sends what is missing:
//   - a frame wanted, a new speed, a loop to restart or a seek to repeat: one flushing seek. With
//     looping on it is a segment seek: the demuxer plays up to the end of the movie and posts
//     SEGMENT_DONE instead of an end, and the next pass is queued behind it (a non-flushing segment
//     seek back to the start), so the seam has no gap. Demuxers that refuse segment seeks (MPEG-TS)
//     or never post SEGMENT_DONE (over HTTP) get plain passes, and loop by a flushing seek at
//     each end.
//   - playing or not: the pipeline's state, PLAYING or PAUSED.
// The reports (takeFrame, onEnd, onSegmentDone, onSeekOutcome, errors) only change the pass state
// and the mode (Playing -> Ended at the end of the last pass); commit() then acts on them in the
// same update. A refused seek restores the pass state from before it, so the movie plays on.
class ofGstMovie {
 public:
  ofGstMovie();
  ~ofGstMovie();
  ofGstMovie(const ofGstMovie&) = delete;
  ofGstMovie& operator=(const ofGstMovie&) = delete;

  // Unloads the movie held before, then opens a data-folder file or a network name and waits
  // until its first frame is decoded: at most 5 s for a file, 10 s over the network. Each load
  // starts with the playback defaults. May run on any thread while no other thread uses the
  // movie; cancelLoad, from any thread, makes a load in progress give up within 50 ms.
  bool load(const std::string& name);
  void cancelLoad() { loadCancelled = true; }
  void close();
  bool isLoaded() const { return pipeline != nullptr; }

  // Brings the pipeline to the wanted state, reads the bus (end, loop, errors) and takes in the
  // newest decoded frame; true when a frame arrived since the last call.
  bool update();

  // The frame taken in by the last update, its planes in the decoder's own buffer (valid until
  // the next update); false before the first frame.
  bool getPicture(ofVideoPicture& picture) const;
  // The same frame as RGBA rows, top first, width * 4 bytes apart, converted on the first call;
  // null before the first frame.
  const unsigned char* getPixels();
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

  int getTotalNumFrames() const;
  int getCurrentFrame() const;
  float getPosition() const;
  float getDuration() const;
  float getSpeed() const { return speed; }
  // The pipeline's volume, 0 to 255.
  int getVolume() const;
  int getLoopState() const { return loopState; }
  bool isMovieDone() const { return mode == Mode::Ended; }
  bool isPlaying() const { return mode == Mode::Playing && !paused; }
  bool isPaused() const { return paused; }

  // Starts (or stops) keeping a record of every frame handed over.
  void recordFrames(bool on);
  std::vector<ofMovieFrameRecord> takeFrameRecords();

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

  // What the caller asked for. Ended is entered only by the movie itself reaching its end.
  enum class Mode { Stopped, Playing, Ended };

  // A handed-over frame with the seek it belongs to.
  struct Delivery {
    SamplePtr sample;
    uint32_t seqnum = 0;
  };
  struct RawRecord {
    gint64 pts;
    uint32_t seqnum;
    bool preroll;
    gint64 runningTime;
    gint64 deliveredAt;
  };

  static GstFlowReturn onPreroll(GstAppSink* sink, gpointer self);
  static GstFlowReturn onSample(GstAppSink* sink, gpointer self);
  static GstPadProbeReturn onSinkEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static void addSegmentJoin(GstElement* sink, std::shared_ptr<ofGstStartShift> shift);
  void storeSample(GstSample* sample, bool preroll);

  // Non-flushing seeks (the next pass of a loop) wait for the demuxer's streaming thread, which
  // may be blocked on a full queue for a frame period, so they are sent from GStreamer's thread
  // pool. The gate lets a later flushing seek from the main thread win.
  struct SeekGate;
  struct AsyncSeek;
  static void runAsyncSeek(GstElement* pipeline, gpointer seek);

  // Flushing seeks and state changes wait for the streaming threads (a flush waits until the
  // decoder has finished the frame in hand), so one thread of each movie sends them, in the
  // order given; the frame loop goes on meanwhile and learns the outcome from the bus.
  class Sender {
   public:
    explicit Sender(GstElement* pipeline);
    ~Sender();  // drops what is still queued, finishes what is running
    void post(std::function<void(GstElement*)> job);

   private:
    void run();
    GstElement* pipeline;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(GstElement*)>> jobs;
    bool stopping = false;
    std::thread thread;
  };

  bool waitForPreroll(std::string& why);
  static void onSourceSetup(GstElement* playbin, GstElement* source, gpointer self);
  void readStreamFacts();

  // The state machine: commit() is the one place that seeks and changes the pipeline's state;
  // onEnd, onSegmentDone, onSeekOutcome and takeFrame are the one place for each thing the
  // pipeline reports, and change only the pass state and the mode.
  void commit();
  // Sends a flushing seek to streamPos (a frame to show, or -1 for a change of rate).
  void flushSeek(gint64 streamPos, double rate, int frame);
  void onSeekOutcome(const GstStructure* st);
  void setPipelineState(bool run);
  void queueNextPass();
  void onEnd();
  void onSegmentDone();
  void reachEnd();
  void handleMessage(GstMessage* msg);
  bool takeFrame();
  bool show(Delivery& d);
  bool clockPassedEndOfPass() const;

  int frameOfPts(gint64 pts) const;
  gint64 seekTimeOfFrame(int frame) const;
  gint64 passStart(double rate) const;

  ElementPtr pipeline;
  ElementPtr appsink;
  BusPtr bus;
  std::string name;
  bool network = false;
  std::unique_ptr<ofGstFrameIndex> index;
  std::atomic<bool> loadCancelled{false};
  std::atomic<bool> networkAnswered{false};  // the network source has passed on data

  // Written by the streaming threads, under the mutex: the newest frame, the seek it belongs to
  // (the seqnum of the last segment seen by the sink), whether a held frame may be shown (after
  // a flush, not when a pause turns the next frame into the held one), and the records.
  std::mutex streamMutex;
  Delivery pending;
  Delivery passEnd;  // the last frame of the pass before the pending frame's, if not taken in
  uint32_t sinkSeqnum = 0;
  bool prerollShows = true;
  bool recording = false;
  std::vector<RawRecord> records;

  // The frame taken in on the main thread, mapped while it is held.
  SamplePtr current;
  GstVideoFrame currentFrame{};
  bool currentMapped = false;
  GstSegment currentSegment{};
  uint32_t currentSeqnum = 0;
  int shownFrame = 0;
  uint64_t frameSerial = 0;
  std::vector<unsigned char> rgbaPixels;
  uint64_t rgbaSerial = 0;  // the frame rgbaPixels holds (0: none)

  // About the stream, fixed at load (the frame table may arrive later from the index).
  int width = 0;
  int height = 0;
  double fps = 0;
  gint64 durationNs = -1;
  int estimatedFrames = 0;
  std::vector<gint64> framePts;     // per frame, in presentation order (empty: use fps)
  std::vector<gint64> frameStream;  // per frame, the seek position
  gint64 endStream = -1;            // the end of the last frame
  gint64 firstFrameStream = 0;      // where the first frame starts (used without a frame table)
  // The demuxer lands its seeks late (MPEG-PS: up to a second and more after the position asked
  // for) but starts right from the beginning: a seek goes to the start, and the sinks' segments
  // begin at the frame asked for, so that they drop what comes before it.
  bool seekFromStart = false;
  std::shared_ptr<ofGstStartShift> startShift;

  // Wanted state.
  Mode mode = Mode::Stopped;
  bool paused = false;
  float speed = 1;
  int loopState = 3;
  int volume = 255;
  int wantedFrame = -1;  // a seek to this frame is wanted (-1: none)

  // The pass and seek state: what was last asked of the pipeline and what it has reported since.
  // Pass{} is the state of a movie just loaded; close() resets it by assignment.
  struct Pass {
    bool running = false;               // the pipeline was last set to PLAYING
    double appliedRate = 1;             // rate of the last seek
    uint32_t acceptFrom = 0;            // seqnum of the last flushing seek: frames from before it are stale
    int seekedFrame = -1;               // the frame that seek went to, until one of its frames arrives
    bool segmentPass = false;           // the current pass is a segment seek, ending in SEGMENT_DONE
    bool segmentLoopOk = true;          // the demuxer takes segment seeks and posts SEGMENT_DONE
    bool awaitingSegmentDone = false;   // the last pass sent has not posted SEGMENT_DONE yet
    uint32_t lastPassSeqnum = 0;        // the last segment seek sent, flushing or not
    std::deque<uint32_t> queuedPasses;  // next passes sent whose frames have not been taken in yet
    bool holdPicture = false;           // after the end: no frame is taken in until the next seek
    bool reverseWarned = false;
    // Asked for by the reports, carried out by commit(): start the pass again from its start (a
    // loop without segment seeks), or send the last flushing seek again (a next pass undid it).
    bool restartPass = false;
    bool resendFlush = false;
    // The last flushing seek, until its outcome is known.
    gint64 lastFlushPos = 0;
    uint32_t lastFlushSeqnum = 0;
    int lastFlushFrame = -1;
  };
  Pass pass;
  Pass beforeFlush;  // as it was before the last flushing seek; restored if the seek is refused
  std::shared_ptr<SeekGate> seekGate;
  std::unique_ptr<Sender> sender;
};
