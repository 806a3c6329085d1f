#include "ofGstMovie.h"

#include <gst/pbutils/missing-plugins.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "ofConstants.h"
#include "ofGstUtils.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {
constexpr const char* kSeekMarker = "ofGstMovie-seek";
// Posted by a seek sent from the thread pool: it failed, or a flushing seek went out meanwhile.
constexpr const char* kAsyncSeekFailed = "ofGstMovie-async-seek-failed";
constexpr const char* kAsyncSeekOvertaken = "ofGstMovie-async-seek-overtaken";
constexpr GstClockTime kLocalPrerollTimeout = 5 * GST_SECOND;
constexpr GstClockTime kNetworkPrerollTimeout = 20 * GST_SECOND;
// How long a seek on a paused local movie may take before the caller goes on without its frame.
constexpr GstClockTime kLocalSeekWait = 2 * GST_SECOND;

// playbin's "flags": video | audio | soft volume, without subtitles.
constexpr int kPlayFlags = 0x1 | 0x2 | 0x10;

std::string describe(GError* err) {
  std::string s = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  return s;
}

// The segment a sink pad has had since its last flush.
struct SegmentJoin {
  GstSegment last{};
  bool valid = false;
};

// After a segment seek has run to its stop, the next segment must start at the running time of
// that stop. Demuxers base it on their last position instead, which Matroska keeps at the start
// of the last frame: the first frame of the next pass then lands on the last frame's slot and
// replaces it. Every sink gets the same correction, so sound and picture stay together.
GstPadProbeReturn joinSegments(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* join = static_cast<SegmentJoin*>(data);
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (ev == nullptr) return GST_PAD_PROBE_OK;
  if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
    join->valid = false;
    return GST_PAD_PROBE_OK;
  }
  if (GST_EVENT_TYPE(ev) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  const GstSegment* seg = nullptr;
  gst_event_parse_segment(ev, &seg);
  GstSegment next;
  gst_segment_copy_into(seg, &next);
  const GstSegment& last = join->last;
  if (join->valid && next.format == GST_FORMAT_TIME && last.format == GST_FORMAT_TIME &&
      (last.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
    guint64 end = gst_segment_to_running_time(&last, GST_FORMAT_TIME, last.rate > 0 ? last.stop : last.start);
    if (GST_CLOCK_TIME_IS_VALID(end) && next.base != end) {
      next.base = end;
      GstEvent* joined = gst_event_new_segment(&next);
      gst_event_set_seqnum(joined, gst_event_get_seqnum(ev));
      gst_event_unref(ev);
      GST_PAD_PROBE_INFO_DATA(info) = joined;
    }
  }
  join->last = next;
  join->valid = true;
  return GST_PAD_PROBE_OK;
}
}  // namespace

struct ofGstMovie::SeekGate {
  std::mutex mutex;
  uint64_t generation = 0;  // raised by every flushing seek and by close
};

struct ofGstMovie::AsyncSeek {
  std::shared_ptr<SeekGate> gate;
  uint64_t generation;
  GstEvent* event;
  GstPad* pad;  // the video sink's, where the seek starts upstream
};

ofGstMovie::ofGstMovie() : seekGate(std::make_shared<SeekGate>()) { ofGstEnsureInit(); }

ofGstMovie::~ofGstMovie() { close(); }

GstFlowReturn ofGstMovie::onPreroll(GstAppSink* sink, gpointer self) {
  static_cast<ofGstMovie*>(self)->storeSample(gst_app_sink_pull_preroll(sink));
  return GST_FLOW_OK;
}

GstFlowReturn ofGstMovie::onSample(GstAppSink* sink, gpointer self) {
  static_cast<ofGstMovie*>(self)->storeSample(gst_app_sink_pull_sample(sink));
  return GST_FLOW_OK;
}

GstPadProbeReturn ofGstMovie::onFlush(GstPad*, GstPadProbeInfo* info, gpointer self) {
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (ev != nullptr && GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
    auto* movie = static_cast<ofGstMovie*>(self);
    SamplePtr old;
    std::lock_guard<std::mutex> lock(movie->pendingMutex);
    old.swap(movie->pending);
  }
  return GST_PAD_PROBE_OK;
}

void ofGstMovie::addSegmentJoin(GstElement* sink) {
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (pad == nullptr) return;
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    &joinSegments, new SegmentJoin, [](gpointer p) { delete static_cast<SegmentJoin*>(p); });
  gst_object_unref(pad);
}

void ofGstMovie::runAsyncSeek(GstElement* pipeline, gpointer data) {
  auto* seek = static_cast<AsyncSeek*>(data);
  SeekGate& gate = *seek->gate;
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (gate.generation != seek->generation) return;
  }
  GstEvent* ev = seek->event;
  seek->event = nullptr;
  // Straight up from the sink pad rather than through the pipeline, which would hold the
  // pipeline's state lock while waiting: a pause, seek or close on the main thread could then
  // never get through to release the demuxer.
  bool sent = gst_pad_push_event(seek->pad, ev) != FALSE;
  bool overtaken;
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    overtaken = gate.generation != seek->generation;
  }
  // The main thread acts on either: a failed end-of-pass seek ends the movie; a flushing seek
  // that went out while this one waited may have been undone by it and is sent again.
  const char* note = overtaken ? kAsyncSeekOvertaken : sent ? nullptr : kAsyncSeekFailed;
  if (note != nullptr) {
    GstStructure* st = gst_structure_new(note, "generation", G_TYPE_UINT64, seek->generation, nullptr);
    gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), st));
  }
}

void ofGstMovie::sendSeekAsync(GstEvent* ev) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(seekGate->mutex);
    generation = seekGate->generation;
  }
  GstPad* pad = gst_element_get_static_pad(appsink.get(), "sink");
  gst_element_call_async(pipeline.get(), &ofGstMovie::runAsyncSeek, new AsyncSeek{seekGate, generation, ev, pad},
                         [](gpointer p) {
                           auto* seek = static_cast<AsyncSeek*>(p);
                           if (seek->event != nullptr) gst_event_unref(seek->event);
                           gst_object_unref(seek->pad);
                           delete seek;
                         });
}

void ofGstMovie::storeSample(GstSample* sample) {
  if (sample == nullptr) return;
  // appsink reuses the sample it hands out and rewrites it while it is not shared, so keep a
  // sample of our own around the same buffer.
  SamplePtr incoming(gst_sample_new(gst_sample_get_buffer(sample), gst_sample_get_caps(sample), nullptr, nullptr));
  gst_sample_unref(sample);
  std::lock_guard<std::mutex> lock(pendingMutex);
  pending.swap(incoming);  // the older frame is released when `incoming` goes out of scope
}

bool ofGstMovie::load(const std::string& movieName) {
  close();
  name = movieName;
  network = ofIsNetworkName(movieName);

  std::string uri;
  if (network) {
    uri = movieName;
  } else {
    std::string path = ofToDataPath(movieName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": no such file", path.c_str());
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
      ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": not a movie file", path.c_str());
      return false;
    }
    GError* err = nullptr;
    gchar* u = gst_filename_to_uri(path.c_str(), &err);
    if (u == nullptr) {
      ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": %s", path.c_str(), describe(err).c_str());
      g_clear_error(&err);
      return false;
    }
    uri = u;
    g_free(u);
  }

  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (play == nullptr || sink == nullptr) {
    if (play != nullptr) gst_object_unref(play);
    if (sink != nullptr) gst_object_unref(sink);
    ofLog(OF_LOG_ERROR, "ofVideoPlayer: GStreamer's playbin or appsink is not installed");
    return false;
  }
  pipeline.reset(GST_ELEMENT(gst_object_ref_sink(play)));
  appsink.reset(GST_ELEMENT(gst_object_ref(sink)));

  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", nullptr);
  g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 1, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = &ofGstMovie::onPreroll;
  callbacks.new_sample = &ofGstMovie::onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &ofGstMovie::onFlush, this, nullptr);
  gst_object_unref(pad);
  addSegmentJoin(sink);

  g_object_set(play, "uri", uri.c_str(), "video-sink", sink, "flags", kPlayFlags, "volume", 1.0, nullptr);
  if (GstElement* audio = gst_element_factory_make("autoaudiosink", nullptr)) {
    addSegmentJoin(audio);
    g_object_set(play, "audio-sink", audio, nullptr);
  }
  bus.reset(gst_element_get_bus(play));

  std::string why;
  if (!waitForPreroll(network, why)) {
    ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": %s", movieName.c_str(), why.c_str());
    close();
    return false;
  }
  return true;
}

bool ofGstMovie::waitForPreroll(bool isNetwork, std::string& why) {
  GstStateChangeReturn ret = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  bool live = ret == GST_STATE_CHANGE_NO_PREROLL;
  if (live) ret = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  bool prerolled = ret == GST_STATE_CHANGE_SUCCESS;
  std::string missing;
  gint64 deadline = g_get_monotonic_time() +
                    static_cast<gint64>((isNetwork ? kNetworkPrerollTimeout : kLocalPrerollTimeout) / GST_USECOND);
  auto types =
      static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS);
  while (!prerolled) {
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) {
      why = "timed out waiting for the first frame";
      return false;
    }
    GstMessage* msg = gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(left) * GST_USECOND, types);
    if (msg == nullptr) continue;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        why = describe(err);
        g_clear_error(&err);
        gst_message_unref(msg);
        return false;
      }
      case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(pipeline.get())) prerolled = true;
        break;
      case GST_MESSAGE_EOS:
        // Prerolled with nothing in it (e.g. a stream that ends before its first frame).
        prerolled = true;
        break;
      case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(msg)) {
          gchar* d = gst_missing_plugin_message_get_description(msg);
          if (!missing.empty()) missing += ", ";
          missing += d != nullptr ? d : "a decoder";
          g_free(d);
        }
        break;
      default:
        break;
    }
    gst_message_unref(msg);
  }
  if (live) gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);

  // A movie whose video cannot be decoded still prerolls on its audio alone, without an error.
  if (!takeFrame() || width <= 0 || height <= 0) {
    why = missing.empty() ? "no video stream" : "missing " + missing;
    return false;
  }
  if (!missing.empty()) ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" plays without %s", name.c_str(), missing.c_str());

  GstCaps* caps = gst_sample_get_caps(current.get());
  GstStructure* st = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
  int num = 0, den = 1;
  if (st != nullptr && gst_structure_get_fraction(st, "framerate", &num, &den) && num > 0 && den > 0) {
    fps = static_cast<double>(num) / den;
  }
  gint64 dur = -1;
  if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &dur) && dur > 0) durationNs = dur;
  // The frame count from the video sink itself; playbin may answer with the audio's count.
  gint64 frames = -1;
  if (gst_element_query_duration(appsink.get(), GST_FORMAT_DEFAULT, &frames) && frames > 0) {
    totalFrames = static_cast<int>(frames);
  } else if (durationNs > 0 && fps > 0) {
    totalFrames = static_cast<int>(std::lround(durationNs * fps / GST_SECOND));
  }
  if (fps <= 0 && durationNs > 0 && totalFrames > 0) fps = totalFrames * static_cast<double>(GST_SECOND) / durationNs;
  if (fps <= 0) fps = 25;
  return true;
}

void ofGstMovie::close() {
  {
    std::lock_guard<std::mutex> lock(seekGate->mutex);
    ++seekGate->generation;  // seeks still queued for the thread pool are dropped
  }
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  releaseFrame();
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending.reset();
  }
  bus.reset();
  appsink.reset();
  pipeline.reset();
  width = height = 0;
  fps = 0;
  durationNs = -1;
  totalFrames = 0;
  frameSerial = uploadedSerial = 0;
  started = paused = done = false;
  speed = 1;
  loopState = OF_LOOP_NORMAL;
  volume = 255;
  lastFrame = 0;
  appliedRate = 1;
  segmentActive = false;
  segmentLoopOk = true;
  reverseWarned = false;
  lastSeekSeqnum = GST_SEQNUM_INVALID;
  markersPosted = markersSeen = 0;
  lastFlushPos = 0;
}

void ofGstMovie::releaseFrame() {
  if (currentMapped) gst_video_frame_unmap(&currentFrame);
  currentMapped = false;
  current.reset();
}

bool ofGstMovie::takeFrame() {
  SamplePtr sample;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    sample.swap(pending);
  }
  if (!sample) return false;
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample.get());
  GstBuffer* buf = gst_sample_get_buffer(sample.get());
  if (caps == nullptr || buf == nullptr || !gst_video_info_from_caps(&info, caps)) return false;
  releaseFrame();
  if (!gst_video_frame_map(&currentFrame, &info, buf, GST_MAP_READ)) return false;
  currentMapped = true;
  current = std::move(sample);
  width = GST_VIDEO_INFO_WIDTH(&info);
  height = GST_VIDEO_INFO_HEIGHT(&info);
  ++frameSerial;
  return true;
}

const unsigned char* ofGstMovie::getPixels() const {
  if (!currentMapped) return nullptr;
  return static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&currentFrame, 0));
}

int ofGstMovie::getStride() const { return currentMapped ? GST_VIDEO_FRAME_PLANE_STRIDE(&currentFrame, 0) : 0; }

bool ofGstMovie::update() {
  if (!pipeline) return false;
  while (GstMessage* msg = gst_bus_pop(bus.get())) {
    handleMessage(msg);
    gst_message_unref(msg);
    if (!pipeline) return false;
  }
  return takeFrame();
}

void ofGstMovie::handleMessage(GstMessage* msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_APPLICATION: {
      const GstStructure* st = gst_message_get_structure(msg);
      if (st == nullptr) return;
      if (gst_structure_has_name(st, kSeekMarker)) {
        ++markersSeen;
        return;
      }
      guint64 generation = 0;
      if (!gst_structure_get_uint64(st, "generation", &generation)) return;
      if (gst_structure_has_name(st, kAsyncSeekOvertaken)) {
        seek(lastFlushPos, true);
        return;
      }
      bool current;
      {
        std::lock_guard<std::mutex> lock(seekGate->mutex);
        current = seekGate->generation == generation;
      }
      if (current && gst_structure_has_name(st, kAsyncSeekFailed) && !done) reachEnd();
      return;
    }
    case GST_MESSAGE_ERROR: {
      GError* err = nullptr;
      gchar* dbg = nullptr;
      gst_message_parse_error(msg, &err, &dbg);
      ofLog(OF_LOG_ERROR, "ofVideoPlayer: \"%s\": %s", name.c_str(), describe(err).c_str());
      g_clear_error(&err);
      g_free(dbg);
      // The stream cannot go on; report it as ended so that a show moves on.
      reachEnd();
      return;
    }
    case GST_MESSAGE_WARNING: {
      GError* err = nullptr;
      gst_message_parse_warning(msg, &err, nullptr);
      ofLog(OF_LOG_NOTICE, "ofVideoPlayer: \"%s\": %s", name.c_str(), describe(err).c_str());
      g_clear_error(&err);
      return;
    }
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_SEGMENT_DONE:
      break;
    default:
      return;
  }

  // An end posted before the last flushing seek belongs to the stream that seek replaced.
  if (markersSeen < markersPosted && GST_MESSAGE_SEQNUM(msg) != lastSeekSeqnum) return;
  if (done) return;

  bool reverse = appliedRate < 0;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_SEGMENT_DONE) {
    if (loopState == OF_LOOP_NORMAL) {
      // Non-flushing: the next pass queues behind the frames still on their way, so the seam
      // shows no repeated or missing frame.
      seek(reverse ? durationNs : 0, false);
    } else {
      // Looping was switched off during a segment pass: end the stream after the queued frames
      // so the end is seen when the last frame has been shown.
      GstEvent* ev = gst_event_new_seek(appliedRate, GST_FORMAT_TIME, GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
                                        reverse ? 0 : std::max<gint64>(durationNs, 0), GST_SEEK_TYPE_SET,
                                        reverse ? 0 : GST_CLOCK_TIME_NONE);
      lastSeekSeqnum = gst_event_get_seqnum(ev);
      segmentActive = false;
      sendSeekAsync(ev);
    }
    return;
  }

  // EOS
  if (loopState == OF_LOOP_NORMAL) {
    if (segmentActive) segmentLoopOk = false;  // the source posts no SEGMENT_DONE (e.g. HTTP)
    seek(reverse ? durationNs : 0, true);
    return;
  }
  reachEnd();
}

void ofGstMovie::reachEnd() {
  done = true;
  started = false;
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
}

double ofGstMovie::seekRate() const {
  if (speed != 0) return speed;
  return appliedRate != 0 ? appliedRate : 1.0;
}

gint64 ofGstMovie::frameTimeNs(int frame) const {
  // Just past the frame's start: containers round timestamps (Matroska to the millisecond), so
  // the exact start may still fall in the frame before. Not further in, since a pass started by
  // the seek shows its first frame only from there on.
  double period = GST_SECOND / fps;
  return static_cast<gint64>(frame * period + std::min(0.25 * period, 2.0 * GST_MSECOND));
}

gint64 ofGstMovie::endNs() const {
  if (totalFrames > 0 && fps > 0) return static_cast<gint64>(totalFrames * GST_SECOND / fps);
  return durationNs;
}

gint64 ofGstMovie::positionNs() const {
  gint64 pos = -1;
  if (pipeline && gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &pos) && pos >= 0) return pos;
  return frameTimeNs(lastFrame);
}

bool ofGstMovie::seek(gint64 pos, bool flush) {
  if (!pipeline) return false;
  double rate = seekRate();
  int flags = GST_SEEK_FLAG_ACCURATE;
  if (flush) flags |= GST_SEEK_FLAG_FLUSH;
  bool segment = loopState == OF_LOOP_NORMAL && segmentLoopOk;
  if (segment) flags |= GST_SEEK_FLAG_SEGMENT;
  if (durationNs > 0) pos = std::clamp<gint64>(pos, 0, durationNs);
  GstEvent* ev;
  if (rate > 0 && segment && endNs() > 0) {
    // A loop pass ends after the last frame's own period: containers report their duration as
    // the last frame's start, and a pass that ends there shows one frame too few.
    ev = gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags), GST_SEEK_TYPE_SET, pos,
                            GST_SEEK_TYPE_SET, endNs());
  } else if (rate > 0) {
    ev = gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags), GST_SEEK_TYPE_SET, pos,
                            GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
  } else {
    ev = gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags), GST_SEEK_TYPE_SET, 0,
                            GST_SEEK_TYPE_SET, pos);
  }
  guint32 seqnum = gst_event_get_seqnum(ev);
  if (flush) {
    // Keep the frame decoded before the seek: it stays the picture until the seek's own arrives.
    takeFrame();
    {
      std::lock_guard<std::mutex> lock(seekGate->mutex);
      ++seekGate->generation;
    }
    lastFlushPos = pos;
    if (!gst_element_send_event(pipeline.get(), ev)) return false;
  } else {
    sendSeekAsync(ev);
  }
  lastSeekSeqnum = seqnum;
  segmentActive = segment;
  appliedRate = rate;
  if (flush) {
    gst_bus_post(bus.get(),
                 gst_message_new_application(GST_OBJECT(pipeline.get()), gst_structure_new_empty(kSeekMarker)));
    ++markersPosted;
  }
  return true;
}

void ofGstMovie::applyState() {
  if (!pipeline) return;
  bool run = started && !paused && !done && speed != 0;
  if (run && seekRate() != appliedRate) seek(positionNs(), true);
  gst_element_set_state(pipeline.get(), run ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void ofGstMovie::play() {
  if (!pipeline) return;
  if (done) {
    done = false;
    seek(appliedRate < 0 ? durationNs : 0, true);
  } else if (!isPlaying() && loopState == OF_LOOP_NORMAL && segmentLoopOk && !segmentActive) {
    // Start a segment pass so that even the first wrap is seamless.
    seek(appliedRate < 0 ? positionNs() : frameTimeNs(getCurrentFrame()), true);
  }
  started = true;
  paused = false;
  applyState();
}

void ofGstMovie::stop() {
  if (!pipeline) return;
  started = false;
  applyState();
}

void ofGstMovie::setPaused(bool p) {
  if (!pipeline) return;
  paused = p;
  applyState();
}

void ofGstMovie::setSpeed(float s) {
  if (!pipeline) return;
  if (!std::isfinite(s)) return;
  float old = speed;
  speed = s;
  if (s == 0 || static_cast<double>(s) == appliedRate) {
    applyState();
    return;
  }
  if (!seek(positionNs(), true)) {
    speed = old;
    if (s < 0) {
      if (!reverseWarned) ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot play backwards", name.c_str());
      reverseWarned = true;
    } else {
      ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot play at speed %g", name.c_str(), s);
    }
  }
  applyState();
}

void ofGstMovie::setVolume(int v) {
  if (!pipeline) return;
  volume = std::clamp(v, 0, 255);
  g_object_set(pipeline.get(), "volume", volume / 255.0, nullptr);
}

void ofGstMovie::setLoopState(int state) {
  if (!pipeline) return;
  if (state != OF_LOOP_NONE && state != OF_LOOP_NORMAL) {
    ofLog(OF_LOG_WARNING, "ofVideoPlayer: loop state %d is not supported; not looping", state);
    state = OF_LOOP_NONE;
  }
  loopState = state;
}

void ofGstMovie::setFrame(int frame) {
  if (!pipeline || totalFrames <= 0) return;
  frame = std::clamp(frame, 0, totalFrames - 1);
  done = false;
  lastFrame = frame;
  if (!seek(frameTimeNs(frame), true)) {
    ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot seek to frame %d", name.c_str(), frame);
    return;
  }
  applyState();
  // Wait for the frame while held still, so that the next update shows it.
  if (!network && !isPlaying()) gst_element_get_state(pipeline.get(), nullptr, nullptr, kLocalSeekWait);
}

void ofGstMovie::setPosition(float pct) {
  if (!pipeline || durationNs <= 0 || !std::isfinite(pct)) return;
  pct = std::clamp(pct, 0.0f, 1.0f);
  setFrame(static_cast<int>(pct * durationNs * fps / GST_SECOND));
}

int ofGstMovie::getCurrentFrame() const {
  if (!pipeline || totalFrames <= 0) return 0;
  gint64 pos = -1;
  if (gst_element_query_position(pipeline.get(), GST_FORMAT_TIME, &pos) && pos >= 0) {
    int f = static_cast<int>(std::floor(pos * fps / GST_SECOND + 1e-6));
    lastFrame = std::clamp(f, 0, totalFrames - 1);
  }
  return lastFrame;
}

float ofGstMovie::getPosition() const {
  if (durationNs <= 0) return 0;
  return static_cast<float>(static_cast<double>(positionNs()) / durationNs);
}

float ofGstMovie::getDuration() const { return durationNs > 0 ? static_cast<float>(durationNs / 1e9) : 0.0f; }
