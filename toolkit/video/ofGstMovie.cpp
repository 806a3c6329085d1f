#include "ofGstMovie.h"

#include <gst/base/gsttypefindhelper.h>
#include <gst/pbutils/missing-plugins.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "ofConstants.h"
#include "ofGstAudioOutput.h"
#include "ofGstDecoderThreads.h"
#include "ofGstFrameIndex.h"
#include "ofGstUtils.h"
#include "ofGstVideoFrame.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {
// Posted by a seek sent from the thread pool: it failed, or a flushing seek went out meanwhile.
constexpr const char* kAsyncSeekFailed = "ofGstMovie-async-seek-failed";
constexpr const char* kAsyncSeekOvertaken = "ofGstMovie-async-seek-overtaken";
// Posted by the sender when a flushing seek did not go out as a segment seek: it went out plain
// ("plain" true), or not at all.
constexpr const char* kSeekOutcome = "ofGstMovie-seek-outcome";
constexpr GstClockTime kLocalPrerollTimeout = 5 * GST_SECOND;
// A network movie that has not delivered its first frame by then fails, whether its server never
// answered or sends too slowly; souphttpsrc's own I/O timeout then bounds every later read.
constexpr GstClockTime kNetworkPrerollTimeout = 10 * GST_SECOND;
constexpr guint kNetworkIoTimeoutS = 10;
// How often a load waiting for its first frame looks whether it has been cancelled.
constexpr GstClockTime kCancelPoll = 50 * GST_MSECOND;
// How long after its start a load may wait for the frame table once the first frame is there; a
// file too long to index in that time plays with frame times from its frame rate until the
// table is complete (a short file's table is ready before its first frame).
constexpr gint64 kIndexWaitUs = 250 * 1000;

// playbin's "flags": video | audio | soft volume, without subtitles.
constexpr int kPlayFlags = 0x1 | 0x2 | 0x10;

void onElementSetup(GstElement*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr || !g_str_has_prefix(GST_OBJECT_NAME(factory), "avdec_")) return;
  ofGstShareDecoderThreads(element);
}

std::string describe(GError* err) {
  std::string s = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  return s;
}

}  // namespace

// Where the segments of one seek start instead of where the demuxer says (see seekFromStart).
struct ofGstStartShift {
  std::mutex mutex;
  uint32_t seqnums[2] = {0, 0};  // the seek's, sent as a segment seek and as a plain one
  gint64 start = -1;
};

namespace {

// Seqnums grow by one per event and wrap; a is at or after b.
bool seqAtOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

// The segment a sink pad has had since its last flush.
struct SegmentJoin {
  GstSegment last{};
  bool valid = false;
  std::shared_ptr<ofGstStartShift> shift;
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
  bool changed = false;
  if (join->valid && next.format == GST_FORMAT_TIME && last.format == GST_FORMAT_TIME &&
      (last.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
    guint64 end = gst_segment_to_running_time(&last, GST_FORMAT_TIME, last.rate > 0 ? last.stop : last.start);
    if (GST_CLOCK_TIME_IS_VALID(end) && next.base != end) {
      next.base = end;
      changed = true;
    }
  }
  if (join->shift && next.format == GST_FORMAT_TIME && next.rate > 0) {
    std::lock_guard<std::mutex> lock(join->shift->mutex);
    uint32_t seqnum = gst_event_get_seqnum(ev);
    gint64 start = join->shift->start;
    if ((seqnum == join->shift->seqnums[0] || seqnum == join->shift->seqnums[1]) && start > 0 &&
        static_cast<guint64>(start) > next.start) {
      if (GST_CLOCK_TIME_IS_VALID(next.time)) next.time += static_cast<guint64>(start) - next.start;
      next.start = static_cast<guint64>(start);
      next.position = next.start;
      changed = true;
    }
  }
  if (changed) {
    GstEvent* joined = gst_event_new_segment(&next);
    gst_event_set_seqnum(joined, gst_event_get_seqnum(ev));
    gst_event_unref(ev);
    GST_PAD_PROBE_INFO_DATA(info) = joined;
  }
  join->last = next;
  join->valid = true;
  return GST_PAD_PROBE_OK;
}

// The decoder a missing-plugin message asks for, as a line can name it.
std::string missingDecoder(GstMessage* msg) {
  const GstStructure* st = gst_message_get_structure(msg);
  const GValue* detail = st != nullptr ? gst_structure_get_value(st, "detail") : nullptr;
  if (detail != nullptr && GST_VALUE_HOLDS_CAPS(detail)) {
    const GstCaps* caps = gst_value_get_caps(detail);
    const char* type = gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    // libav's HAP decoder needs the QuickTime codec tag, which GStreamer's libav wrapper does
    // not pass on: HAP cannot be decoded here at all.
    if (g_str_has_prefix(type, "video/x-gst-fourcc-Hap")) {
      return std::string("a HAP decoder (") + (type + strlen("video/x-gst-fourcc-")) +
             "; GStreamer's libav decoders cannot decode HAP)";
    }
  }
  gchar* d = gst_missing_plugin_message_get_description(msg);
  std::string out = d != nullptr ? d : "a decoder";
  g_free(d);
  return out;
}

// Still images (a GIF, a PNG) are not movies: playbin would wait for a second frame that never
// comes, and their frame rate of 0 breaks the frame count.
bool isStillImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(4096);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  auto got = static_cast<gsize>(in.gcount());
  if (got == 0) return false;
  GstCaps* caps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(head.data()), got, nullptr);
  if (caps == nullptr) return false;
  bool image = gst_caps_get_size(caps) > 0 &&
               g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "image/");
  gst_caps_unref(caps);
  return image;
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

ofGstMovie::Sender::Sender(GstElement* p) : pipeline(GST_ELEMENT(gst_object_ref(p))), thread([this] { run(); }) {}

ofGstMovie::Sender::~Sender() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    jobs.clear();
  }
  wake.notify_one();
  thread.join();
  gst_object_unref(pipeline);
}

void ofGstMovie::Sender::post(std::function<void(GstElement*)> job) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
}

void ofGstMovie::Sender::run() {
  std::unique_lock<std::mutex> lock(mutex);
  while (true) {
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (stopping) return;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job(pipeline);
    lock.lock();
  }
}

ofGstMovie::ofGstMovie() : seekGate(std::make_shared<SeekGate>()) {
  ofGstEnsureInit();
  gst_segment_init(&currentSegment, GST_FORMAT_UNDEFINED);
}

ofGstMovie::~ofGstMovie() { close(); }

// ---------------------------------------------------------------------------------------------
// Streaming threads: hand over frames, nothing else.

GstFlowReturn ofGstMovie::onPreroll(GstAppSink* sink, gpointer self) {
  static_cast<ofGstMovie*>(self)->storeSample(gst_app_sink_pull_preroll(sink), true);
  return GST_FLOW_OK;
}

GstFlowReturn ofGstMovie::onSample(GstAppSink* sink, gpointer self) {
  static_cast<ofGstMovie*>(self)->storeSample(gst_app_sink_pull_sample(sink), false);
  return GST_FLOW_OK;
}

GstPadProbeReturn ofGstMovie::onSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
  if (ev == nullptr) return GST_PAD_PROBE_OK;
  auto* movie = static_cast<ofGstMovie*>(self);
  if (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP) {
    // The frame waiting was decoded before the seek that caused the flush.
    Delivery old, oldEnd;
    std::lock_guard<std::mutex> lock(movie->streamMutex);
    std::swap(old, movie->pending);
    std::swap(oldEnd, movie->passEnd);
    movie->prerollShows = true;
  } else if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
    std::lock_guard<std::mutex> lock(movie->streamMutex);
    movie->sinkSeqnum = gst_event_get_seqnum(ev);
  }
  return GST_PAD_PROBE_OK;
}

void ofGstMovie::storeSample(GstSample* sample, bool preroll) {
  if (sample == nullptr) return;
  // appsink reuses the sample it hands out and rewrites it while it is not shared, so keep a
  // sample of our own around the same buffer and segment.
  GstBuffer* buf = gst_sample_get_buffer(sample);
  SamplePtr incoming(gst_sample_new(buf, gst_sample_get_caps(sample), gst_sample_get_segment(sample), nullptr));
  gint64 pts = buf != nullptr && GST_BUFFER_PTS_IS_VALID(buf) ? static_cast<gint64>(GST_BUFFER_PTS(buf)) : -1;
  gint64 rt = -1;
  const GstSegment* seg = gst_sample_get_segment(sample);
  if (seg != nullptr && seg->format == GST_FORMAT_TIME && pts >= 0) {
    guint64 r = gst_segment_to_running_time(seg, GST_FORMAT_TIME, static_cast<guint64>(pts));
    if (GST_CLOCK_TIME_IS_VALID(r)) rt = static_cast<gint64>(r);
  }
  gst_sample_unref(sample);
  Delivery older;
  std::lock_guard<std::mutex> lock(streamMutex);
  // A pause turns the frame that was due next into the held one; it is shown when it is due.
  if (preroll && !prerollShows) return;
  prerollShows = false;
  if (recording) records.push_back({pts, sinkSeqnum, preroll, rt, g_get_monotonic_time()});
  // A frame of the next pass arrives: the previous pass's last frame is kept too, since it is
  // the picture to end on when looping has been switched off.
  if (pending.sample && pending.seqnum != sinkSeqnum) std::swap(passEnd, pending);
  older = std::move(pending);
  pending.sample = std::move(incoming);
  pending.seqnum = sinkSeqnum;
}

void ofGstMovie::addSegmentJoin(GstElement* sink, std::shared_ptr<ofGstStartShift> shift) {
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (pad == nullptr) return;
  auto* join = new SegmentJoin;
  join->shift = std::move(shift);
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    &joinSegments, join, [](gpointer p) { delete static_cast<SegmentJoin*>(p); });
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
  // The main thread acts on either: a failed next pass ends the loop there; a flushing seek that
  // went out while this one waited may have been undone by it and is sent again.
  const char* note = overtaken ? kAsyncSeekOvertaken : sent ? nullptr : kAsyncSeekFailed;
  if (note != nullptr) {
    GstStructure* st = gst_structure_new(note, "generation", G_TYPE_UINT64, seek->generation, nullptr);
    gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), st));
  }
}

// ---------------------------------------------------------------------------------------------
// Loading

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
    if (isStillImage(path)) {
      ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": a still image, not a movie", path.c_str());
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
    // Read in parallel with the first frame's decoding.
    index = std::make_unique<ofGstFrameIndex>(path);
  }

  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (play == nullptr || sink == nullptr) {
    if (play != nullptr) gst_object_unref(play);
    if (sink != nullptr) gst_object_unref(sink);
    ofLog(OF_LOG_ERROR, "ofVideoPlayer: GStreamer's playbin or appsink is not installed");
    index.reset();
    return false;
  }
  pipeline.reset(GST_ELEMENT(gst_object_ref_sink(play)));
  appsink.reset(GST_ELEMENT(gst_object_ref(sink)));

  GstCaps* caps = ofGstMovieSinkCaps();
  g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 1, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_preroll = &ofGstMovie::onPreroll;
  callbacks.new_sample = &ofGstMovie::onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  startShift = std::make_shared<ofGstStartShift>();
  addSegmentJoin(sink, startShift);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(pad,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    &ofGstMovie::onSinkEvent, this, nullptr);
  gst_object_unref(pad);

  // Phone footage carries its orientation as a tag: videoflip turns the picture the way the tag
  // says, so width and height are those shown. It takes the formats the sink does, and passes
  // frames through untouched when there is nothing to turn.
  GstElement* videoSink = sink;
  if (GstElement* flip = gst_element_factory_make("videoflip", nullptr)) {
    gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), flip, sink, nullptr);
    gst_element_link(flip, sink);
    GstPad* flipIn = gst_element_get_static_pad(flip, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", flipIn));
    gst_object_unref(flipIn);
    videoSink = bin;
  }
  g_object_set(play, "uri", uri.c_str(), "video-sink", videoSink, "flags", kPlayFlags, "volume", 1.0, nullptr);
  if (GstElement* audio = ofGstMakeAudioSink()) {
    addSegmentJoin(audio, startShift);
    g_object_set(play, "audio-sink", audio, nullptr);
  }
  g_signal_connect(play, "element-setup", G_CALLBACK(&onElementSetup), nullptr);
  if (network) g_signal_connect(play, "source-setup", G_CALLBACK(&ofGstMovie::onSourceSetup), this);
  bus.reset(gst_element_get_bus(play));

  gint64 started = g_get_monotonic_time();
  std::string why;
  if (!waitForPreroll(why)) {
    // A load given up has been reported by whoever gave it up.
    if (!loadCancelled) ofLog(OF_LOG_ERROR, "ofVideoPlayer: cannot load \"%s\": %s", movieName.c_str(), why.c_str());
    close();
    return false;
  }
  readStreamFacts();
  sender = std::make_unique<Sender>(pipeline.get());
  if (index) index->wait(std::max(g_get_monotonic_time(), started + kIndexWaitUs));
  update();
  return true;
}

void ofGstMovie::onSourceSetup(GstElement*, GstElement* source, gpointer self) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "timeout") != nullptr) {
    g_object_set(source, "timeout", kNetworkIoTimeoutS, nullptr);
  }
  // Tells "no answer" from "too slow" when the first frame does not come in time.
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (pad == nullptr) return;
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer movie) {
        static_cast<ofGstMovie*>(movie)->networkAnswered = true;
        return GST_PAD_PROBE_REMOVE;
      },
      self, nullptr);
  gst_object_unref(pad);
}

bool ofGstMovie::waitForPreroll(std::string& why) {
  GstStateChangeReturn ret = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  bool live = ret == GST_STATE_CHANGE_NO_PREROLL;
  if (live) ret = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);

  bool prerolled = ret == GST_STATE_CHANGE_SUCCESS;
  std::string missing;
  gint64 deadline = g_get_monotonic_time() +
                    static_cast<gint64>((network ? kNetworkPrerollTimeout : kLocalPrerollTimeout) / GST_USECOND);
  auto types =
      static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ELEMENT | GST_MESSAGE_EOS);
  while (!prerolled) {
    if (loadCancelled) {
      why = "load cancelled";
      return false;
    }
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) {
      gint64 bound = static_cast<gint64>(kNetworkPrerollTimeout / GST_SECOND);
      if (!network) {
        why = "timed out waiting for the first frame";
      } else if (!networkAnswered) {
        why = "no answer from " + name + " within " + std::to_string(bound) + " s";
      } else {
        why = name + " sends too slowly: no first frame within " + std::to_string(bound) + " s";
      }
      return false;
    }
    GstClockTime slice = std::min<GstClockTime>(static_cast<GstClockTime>(left) * GST_USECOND, kCancelPoll);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus.get(), slice, types);
    if (msg == nullptr) continue;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        // A missing decoder is said by name rather than by the generic error that follows it.
        why = missing.empty() ? describe(err) : "missing " + missing;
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
          if (!missing.empty()) missing += ", ";
          missing += missingDecoder(msg);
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
  return true;
}

void ofGstMovie::readStreamFacts() {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline.get()));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    if (f != nullptr && g_str_equal(GST_OBJECT_NAME(f), "mpegpsdemux")) seekFromStart = true;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  GstCaps* caps = gst_sample_get_caps(current.get());
  GstStructure* st = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
  int num = 0, den = 1;
  if (st != nullptr && gst_structure_get_fraction(st, "framerate", &num, &den) && num > 0 && den > 0) {
    fps = static_cast<double>(num) / den;
  }
  gint64 dur = -1;
  if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &dur) && dur > 0) durationNs = dur;
  // The frame count from the video sink itself (playbin may answer with the audio's); asked only
  // with a frame rate, since converting with a rate of 0 is a critical error in GStreamer.
  gint64 frames = -1;
  if (fps > 0 && gst_element_query_duration(appsink.get(), GST_FORMAT_DEFAULT, &frames) && frames > 0) {
    estimatedFrames = static_cast<int>(frames);
  } else if (durationNs > 0 && fps > 0) {
    estimatedFrames = static_cast<int>(std::lround(durationNs * fps / GST_SECOND));
  }
  if (fps <= 0 && durationNs > 0 && estimatedFrames > 0)
    fps = estimatedFrames * static_cast<double>(GST_SECOND) / durationNs;
  if (fps <= 0) fps = 25;
  // Without a frame table, frames are counted from the first one shown, which need not start at
  // 0: WebM with Opus sound starts its pictures a few milliseconds in, and seeks to a frame's
  // start made from 0 would land in the frame before.
  if (current && currentSegment.format == GST_FORMAT_TIME) {
    GstBuffer* buf = gst_sample_get_buffer(current.get());
    guint64 st = buf != nullptr && GST_BUFFER_PTS_IS_VALID(buf)
                     ? gst_segment_to_stream_time(&currentSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf))
                     : GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(st)) firstFrameStream = static_cast<gint64>(st);
  }
  endStream =
      estimatedFrames > 0 ? firstFrameStream + static_cast<gint64>(estimatedFrames * GST_SECOND / fps) : durationNs;
}

void ofGstMovie::close() {
  {
    std::lock_guard<std::mutex> lock(seekGate->mutex);
    ++seekGate->generation;  // seeks still queued for the thread pool are dropped
  }
  sender.reset();
  if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  index.reset();
  if (currentMapped) gst_video_frame_unmap(&currentFrame);
  currentMapped = false;
  current.reset();
  {
    std::lock_guard<std::mutex> lock(streamMutex);
    pending = Delivery();
    passEnd = Delivery();
    sinkSeqnum = 0;
    prerollShows = true;
    records.clear();
  }
  bus.reset();
  appsink.reset();
  bool unloaded = pipeline != nullptr;
  pipeline.reset();
  // The decoders' threads each leave an allocator arena behind, with whole pages free but kept:
  // without a trim a show that loads clip after clip grows by hundreds of megabytes.
  if (unloaded) malloc_trim(0);
  gst_segment_init(&currentSegment, GST_FORMAT_UNDEFINED);
  currentSeqnum = 0;
  shownFrame = 0;
  frameSerial = uploadedSerial = rgbaSerial = 0;
  rgbaPixels.clear();
  width = height = 0;
  fps = 0;
  durationNs = -1;
  estimatedFrames = 0;
  framePts.clear();
  frameStream.clear();
  endStream = -1;
  firstFrameStream = 0;
  seekFromStart = false;
  startShift.reset();
  mode = Mode::Stopped;
  paused = false;
  speed = 1;
  loopState = OF_LOOP_NORMAL;
  volume = 255;
  wantedFrame = -1;
  pass = Pass{};
  beforeFlush = Pass{};
}

// ---------------------------------------------------------------------------------------------
// The frame taken in

bool ofGstMovie::takeFrame() {
  Delivery d, end;
  {
    std::lock_guard<std::mutex> lock(streamMutex);
    std::swap(d, pending);
    std::swap(end, passEnd);
  }
  if (!d.sample || pass.holdPicture) return false;
  // From before the last flushing seek: the picture waits for the seek's own frame.
  if (!seqAtOrAfter(d.seqnum, pass.acceptFrom)) return false;
  if (!pass.queuedPasses.empty() && seqAtOrAfter(d.seqnum, pass.queuedPasses.front())) {
    if (loopState != OF_LOOP_NORMAL) {
      // Looping was switched off after the next pass had been sent: its first frame marks the
      // end of the pass that was shown, and is not shown itself; that pass's last frame is.
      bool fresh = end.sample && seqAtOrAfter(end.seqnum, pass.acceptFrom) &&
                   !seqAtOrAfter(end.seqnum, pass.queuedPasses.front()) && show(end);
      reachEnd();
      return fresh;
    }
    while (!pass.queuedPasses.empty() && seqAtOrAfter(d.seqnum, pass.queuedPasses.front()))
      pass.queuedPasses.pop_front();
  }
  return show(d);
}

bool ofGstMovie::show(Delivery& d) {
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(d.sample.get());
  GstBuffer* buf = gst_sample_get_buffer(d.sample.get());
  if (caps == nullptr || buf == nullptr || !gst_video_info_from_caps(&info, caps)) return false;
  if (currentMapped) gst_video_frame_unmap(&currentFrame);
  currentMapped = false;
  current.reset();
  if (!gst_video_frame_map(&currentFrame, &info, buf, GST_MAP_READ)) return false;
  currentMapped = true;
  current = std::move(d.sample);
  if (const GstSegment* seg = gst_sample_get_segment(current.get())) gst_segment_copy_into(seg, &currentSegment);
  currentSeqnum = d.seqnum;
  width = GST_VIDEO_INFO_WIDTH(&info);
  height = GST_VIDEO_INFO_HEIGHT(&info);
  shownFrame = frameOfPts(GST_BUFFER_PTS_IS_VALID(buf) ? static_cast<gint64>(GST_BUFFER_PTS(buf)) : 0);
  pass.seekedFrame = -1;
  ++frameSerial;
  return true;
}

bool ofGstMovie::getPicture(ofVideoPicture& picture) const {
  return currentMapped && ofGstDescribeFrame(currentFrame, picture);
}

const unsigned char* ofGstMovie::getPixels() {
  if (!currentMapped) return nullptr;
  if (rgbaSerial != frameSerial) {
    if (!ofGstFrameToRGBA(currentFrame, rgbaPixels)) return nullptr;
    rgbaSerial = frameSerial;
  }
  return rgbaPixels.data();
}

// ---------------------------------------------------------------------------------------------
// Frame numbers and times

int ofGstMovie::frameOfPts(gint64 pts) const {
  if (!framePts.empty()) {
    // Half a millisecond of slack for containers that round their timestamps.
    auto it = std::upper_bound(framePts.begin(), framePts.end(), pts + GST_MSECOND / 2);
    return std::max(0, static_cast<int>(it - framePts.begin()) - 1);
  }
  gint64 stream = pts;
  if (currentSegment.format == GST_FORMAT_TIME) {
    guint64 st = gst_segment_to_stream_time(&currentSegment, GST_FORMAT_TIME, static_cast<guint64>(pts));
    if (GST_CLOCK_TIME_IS_VALID(st)) stream = static_cast<gint64>(st);
  }
  int f = static_cast<int>(std::lround((stream - firstFrameStream) * fps / GST_SECOND));
  return std::clamp(f, 0, std::max(0, getTotalNumFrames() - 1));
}

gint64 ofGstMovie::seekTimeOfFrame(int frame) const {
  // Just past the frame's start: containers round timestamps (Matroska to the millisecond), so
  // the exact start may still fall in the frame before. Not further in, since a pass started by
  // the seek shows its first frame only from there on.
  if (!frameStream.empty()) {
    frame = std::clamp(frame, 0, static_cast<int>(frameStream.size()) - 1);
    gint64 next = static_cast<size_t>(frame) + 1 < frameStream.size() ? frameStream[frame + 1] : endStream;
    gint64 gap = std::max<gint64>(next - frameStream[frame], 0);
    return frameStream[frame] + std::min<gint64>(gap / 4, GST_MSECOND);
  }
  double period = GST_SECOND / fps;
  return firstFrameStream + static_cast<gint64>(frame * period + std::min(0.25 * period, 2.0 * GST_MSECOND));
}

gint64 ofGstMovie::passStart(double rate) const {
  if (rate > 0) return 0;
  return endStream > 0 ? endStream : std::max<gint64>(durationNs, 0);
}

int ofGstMovie::getTotalNumFrames() const {
  return framePts.empty() ? estimatedFrames : static_cast<int>(framePts.size());
}

int ofGstMovie::getCurrentFrame() const {
  if (!pipeline) return 0;
  if (wantedFrame >= 0) return wantedFrame;
  if (pass.seekedFrame >= 0) return pass.seekedFrame;
  return shownFrame;
}

float ofGstMovie::getPosition() const {
  gint64 end = endStream > 0 ? endStream : durationNs;
  if (end <= 0) return 0;
  gint64 at = seekTimeOfFrame(getCurrentFrame());
  if (wantedFrame < 0 && pass.seekedFrame < 0 && current && currentSegment.format == GST_FORMAT_TIME) {
    GstBuffer* buf = gst_sample_get_buffer(current.get());
    guint64 st = gst_segment_to_stream_time(&currentSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buf));
    if (GST_CLOCK_TIME_IS_VALID(st)) at = static_cast<gint64>(st);
  }
  return static_cast<float>(static_cast<double>(at) / end);
}

float ofGstMovie::getDuration() const {
  gint64 d = durationNs > 0 ? durationNs : endStream;
  return d > 0 ? static_cast<float>(d / 1e9) : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Commands: they change the wanted state only; update() carries it out.

void ofGstMovie::play() {
  if (!pipeline) return;
  if (mode == Mode::Ended && wantedFrame < 0) {
    double rate = speed != 0 ? speed : pass.appliedRate;
    wantedFrame = rate > 0 ? 0 : std::max(0, getTotalNumFrames() - 1);
  }
  mode = Mode::Playing;
  paused = false;
}

void ofGstMovie::stop() {
  if (!pipeline) return;
  if (mode == Mode::Playing) mode = Mode::Stopped;
}

void ofGstMovie::setPaused(bool p) {
  if (!pipeline) return;
  paused = p;
}

void ofGstMovie::setSpeed(float s) {
  if (!pipeline || !std::isfinite(s)) return;
  speed = s;
}

void ofGstMovie::setVolume(int v) {
  if (!pipeline) return;
  volume = std::clamp(v, 0, 255);
  g_object_set(pipeline.get(), "volume", volume / 255.0, nullptr);
}

int ofGstMovie::getVolume() const {
  if (!pipeline) return volume;
  gdouble v = 0;
  g_object_get(pipeline.get(), "volume", &v, nullptr);
  return static_cast<int>(std::lround(v * 255.0));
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
  if (!pipeline || getTotalNumFrames() <= 0) return;
  wantedFrame = std::clamp(frame, 0, getTotalNumFrames() - 1);
  if (mode == Mode::Ended) mode = Mode::Stopped;
}

void ofGstMovie::setPosition(float pct) {
  if (!pipeline || !std::isfinite(pct)) return;
  pct = std::clamp(pct, 0.0f, 1.0f);
  setFrame(static_cast<int>(pct * static_cast<float>(getTotalNumFrames())));
}

// ---------------------------------------------------------------------------------------------
// The state machine

bool ofGstMovie::update() {
  if (!pipeline) return false;
  if (index && (index->poll() || index->failed())) {
    if (!index->failed()) {
      framePts.clear();
      frameStream.clear();
      for (const auto& f : index->frames()) {
        framePts.push_back(f.pts);
        frameStream.push_back(f.streamTime);
      }
      endStream = index->endStreamTime();
      if (current) shownFrame = frameOfPts(static_cast<gint64>(GST_BUFFER_PTS(gst_sample_get_buffer(current.get()))));
    }
    index.reset();
  }
  // The commands first, so that a frame or an end from before a seek asked for now is not taken
  // for the seek's; then the reports, whose consequences commit() carries out at once.
  commit();
  bool fresh = takeFrame();
  while (pipeline) {
    GstMessage* msg = gst_bus_pop(bus.get());
    if (msg == nullptr) break;
    handleMessage(msg);
    gst_message_unref(msg);
  }
  if (!pipeline) return false;
  // The last pass of a segment loop posts no end of its own: it ends when its stop is due.
  if (mode == Mode::Playing && pass.running && pass.segmentPass) {
    bool last = pass.queuedPasses.empty() ? !pass.awaitingSegmentDone : loopState != OF_LOOP_NORMAL;
    if (last && clockPassedEndOfPass()) {
      if (loopState == OF_LOOP_NORMAL) {
        pass.restartPass = true;
      } else {
        reachEnd();
      }
    }
  }
  commit();
  return fresh;
}

void ofGstMovie::commit() {
  bool run = mode == Mode::Playing && !paused && speed != 0;
  double rate = speed != 0 ? speed : pass.appliedRate;
  bool wantSegment = loopState == OF_LOOP_NORMAL && pass.segmentLoopOk;
  if (wantedFrame >= 0) {
    int frame = wantedFrame;
    wantedFrame = -1;
    flushSeek(seekTimeOfFrame(frame), rate, frame);
    pass.seekedFrame = frame;
  } else if (pass.restartPass) {
    flushSeek(passStart(pass.appliedRate), pass.appliedRate, -1);
  } else if (pass.resendFlush) {
    flushSeek(pass.lastFlushPos, pass.appliedRate, -1);
  } else if (run && rate != pass.appliedRate) {
    flushSeek(seekTimeOfFrame(getCurrentFrame()), rate, -1);
  } else if (run && !pass.running && wantSegment && !pass.segmentPass) {
    // Start a segment pass so that even the first wrap is seamless.
    flushSeek(seekTimeOfFrame(getCurrentFrame()), rate, -1);
  }
  if (loopState == OF_LOOP_NORMAL && pass.segmentPass && pass.segmentLoopOk && !pass.awaitingSegmentDone &&
      mode != Mode::Ended) {
    queueNextPass();
  }
  if (run != pass.running) setPipelineState(run);
}

void ofGstMovie::setPipelineState(bool run) {
  pass.running = run;
  sender->post([run](GstElement* p) { gst_element_set_state(p, run ? GST_STATE_PLAYING : GST_STATE_PAUSED); });
}

void ofGstMovie::flushSeek(gint64 pos, double rate, int frame) {
  gint64 end = endStream > 0 ? endStream : durationNs;
  if (end > 0) pos = std::clamp<gint64>(pos, 0, end);
  // See seekFromStart: the demuxer starts from the beginning, the sinks from pos.
  gint64 from = pos;
  if (seekFromStart && rate > 0) from = 0;
  // A looping movie gets a segment pass, which ends exactly after the last frame's period. A
  // plain pass runs to the end of the stream without a stop (MPEG-PS stamps a seek's stop
  // differently from its first segment). Demuxers that refuse segment seeks (MPEG-TS) get the
  // plain one, and loop by seeking at each end. The plain seek is made after the segment seek,
  // so its seqnum is the later one: frames of either are taken in from the first.
  auto unref = [](GstEvent* e) { gst_event_unref(e); };
  std::shared_ptr<GstEvent> segmentSeek;
  int flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
  bool segment = loopState == OF_LOOP_NORMAL && pass.segmentLoopOk;
  if (segment) {
    GstEvent* ev =
        rate > 0 ? gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_SEGMENT),
                                      GST_SEEK_TYPE_SET, from, end > 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                      end > 0 ? end : GST_CLOCK_TIME_NONE)
                 : gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags | GST_SEEK_FLAG_SEGMENT),
                                      GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, pos);
    segmentSeek.reset(ev, unref);
  }
  // The stop is set (to none) rather than left as it was: a backwards pass before it set one, and
  // the demuxer would otherwise end this pass there.
  GstEvent* plain = rate > 0 ? gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                                  GST_SEEK_TYPE_SET, from, GST_SEEK_TYPE_SET, GST_CLOCK_TIME_NONE)
                             : gst_event_new_seek(rate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(flags),
                                                  GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, pos);
  std::shared_ptr<GstEvent> plainSeek(plain, unref);
  uint32_t seqnum = gst_event_get_seqnum(segment ? segmentSeek.get() : plain);
  {
    std::lock_guard<std::mutex> lock(startShift->mutex);
    startShift->seqnums[0] = seqnum;
    startShift->seqnums[1] = gst_event_get_seqnum(plain);
    startShift->start = from != pos ? pos : -1;
  }
  {
    std::lock_guard<std::mutex> lock(seekGate->mutex);
    ++seekGate->generation;
  }
  beforeFlush = pass;
  sender->post([segmentSeek, plainSeek, seqnum](GstElement* p) {
    if (segmentSeek) {
      if (gst_element_send_event(p, gst_event_ref(segmentSeek.get()))) return;
      // A demuxer may refuse the segment seek after it has flushed the pipeline without ending
      // the flush (MPEG-TS does): every later seek would fail too. Restarting the stream clears it.
      GST_OBJECT_LOCK(p);
      GstState target = GST_STATE_TARGET(p);
      GST_OBJECT_UNLOCK(p);
      gst_element_set_state(p, GST_STATE_READY);
      gst_element_set_state(p, std::max(target, GST_STATE_PAUSED));
      gst_element_get_state(p, nullptr, nullptr, kLocalPrerollTimeout);
    }
    bool sent = gst_element_send_event(p, gst_event_ref(plainSeek.get())) != FALSE;
    if (segmentSeek || !sent) {
      GstStructure* st = gst_structure_new(kSeekOutcome, "seqnum", G_TYPE_UINT, seqnum, "plain", G_TYPE_BOOLEAN,
                                           sent ? TRUE : FALSE, nullptr);
      gst_element_post_message(p, gst_message_new_application(GST_OBJECT(p), st));
    }
  });
  pass.acceptFrom = seqnum;
  pass.lastPassSeqnum = seqnum;
  pass.lastFlushSeqnum = seqnum;
  pass.lastFlushFrame = frame;
  pass.appliedRate = rate;
  pass.segmentPass = segment;
  pass.awaitingSegmentDone = segment;
  pass.queuedPasses.clear();
  pass.holdPicture = false;
  pass.restartPass = false;
  pass.resendFlush = false;
  pass.lastFlushPos = pos;
}

void ofGstMovie::onSeekOutcome(const GstStructure* st) {
  guint seqnum = 0;
  gboolean plain = FALSE;
  gst_structure_get_uint(st, "seqnum", &seqnum);
  gst_structure_get_boolean(st, "plain", &plain);
  if (seqnum != pass.lastFlushSeqnum) return;  // a later seek has replaced it
  // The demuxer refuses segment seeks: from now on every pass is a plain one.
  bool hadSegment = pass.segmentLoopOk && pass.segmentPass;
  pass.segmentLoopOk = false;
  if (plain) {
    pass.segmentPass = false;
    pass.awaitingSegmentDone = false;
    pass.queuedPasses.clear();
    return;
  }
  // Refused: the pass shown before goes on.
  double asked = pass.appliedRate;
  pass.acceptFrom = beforeFlush.acceptFrom;
  pass.lastPassSeqnum = beforeFlush.lastPassSeqnum;
  pass.appliedRate = beforeFlush.appliedRate;
  pass.segmentPass = beforeFlush.segmentPass;
  pass.awaitingSegmentDone = beforeFlush.awaitingSegmentDone;
  pass.holdPicture = beforeFlush.holdPicture;
  pass.queuedPasses = beforeFlush.queuedPasses;
  pass.seekedFrame = -1;
  // A demuxer that refused the segment seek may also refuse the plain one sent right after it
  // (MPEG-TS while it flushes): the same seek is asked again, plainly, once.
  if (hadSegment) {
    // A change of speed is asked again by the speed still wanted.
    if (pass.lastFlushFrame >= 0) wantedFrame = pass.lastFlushFrame;
    return;
  }
  if (pass.lastFlushFrame >= 0) {
    ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot seek to frame %d", name.c_str(), pass.lastFlushFrame);
  } else if (asked < 0) {
    if (!pass.reverseWarned) ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot play backwards", name.c_str());
    pass.reverseWarned = true;
  } else {
    ofLog(OF_LOG_WARNING, "ofVideoPlayer: \"%s\" cannot play at speed %g", name.c_str(), asked);
  }
  if (asked != pass.appliedRate) speed = static_cast<float>(pass.appliedRate);
}

void ofGstMovie::queueNextPass() {
  // Non-flushing: the next pass queues behind the frames still on their way, so the seam shows
  // no repeated or missing frame.
  gint64 end = endStream > 0 ? endStream : durationNs;
  GstEvent* ev = gst_event_new_seek(
      pass.appliedRate, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_ACCURATE | GST_SEEK_FLAG_SEGMENT),
      GST_SEEK_TYPE_SET, 0, end > 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, end > 0 ? end : GST_CLOCK_TIME_NONE);
  uint32_t seqnum = gst_event_get_seqnum(ev);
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
  pass.queuedPasses.push_back(seqnum);
  pass.lastPassSeqnum = seqnum;
  pass.awaitingSegmentDone = true;
}

bool ofGstMovie::clockPassedEndOfPass() const {
  if (!currentMapped || currentSegment.format != GST_FORMAT_TIME) return false;
  GstState state = GST_STATE_NULL;
  if (gst_element_get_state(pipeline.get(), &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE ||
      state != GST_STATE_PLAYING) {
    return false;
  }
  guint64 stop = currentSegment.rate > 0 ? currentSegment.stop : currentSegment.start;
  if (!GST_CLOCK_TIME_IS_VALID(stop)) return false;
  guint64 endRt = gst_segment_to_running_time(&currentSegment, GST_FORMAT_TIME, stop);
  GstClock* clock = gst_element_get_clock(pipeline.get());
  if (clock == nullptr || !GST_CLOCK_TIME_IS_VALID(endRt)) {
    if (clock != nullptr) gst_object_unref(clock);
    return false;
  }
  GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  GstClockTime base = gst_element_get_base_time(pipeline.get());
  return now >= base && now - base >= endRt;
}

void ofGstMovie::reachEnd() {
  // commit() pauses the pipeline, since nothing plays in Ended.
  mode = Mode::Ended;
  pass.holdPicture = true;
  pass.queuedPasses.clear();
  pass.restartPass = false;
}

void ofGstMovie::onEnd() {
  // Without SEGMENT_DONE (over HTTP) a segment pass ends in EOS: loop by seeking from then on.
  if (pass.segmentPass) pass.segmentLoopOk = false;
  if (loopState == OF_LOOP_NORMAL && mode == Mode::Playing) {
    pass.restartPass = true;
  } else {
    reachEnd();
  }
}

void ofGstMovie::onSegmentDone() {
  // commit() sends the next pass while looping.
  pass.awaitingSegmentDone = false;
}

void ofGstMovie::handleMessage(GstMessage* msg) {
  switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_APPLICATION: {
      const GstStructure* st = gst_message_get_structure(msg);
      if (st == nullptr) return;
      if (gst_structure_has_name(st, kSeekOutcome)) {
        onSeekOutcome(st);
        return;
      }
      guint64 generation = 0;
      if (!gst_structure_get_uint64(st, "generation", &generation)) return;
      if (gst_structure_has_name(st, kAsyncSeekOvertaken)) {
        pass.resendFlush = true;
        return;
      }
      bool current;
      {
        std::lock_guard<std::mutex> lock(seekGate->mutex);
        current = seekGate->generation == generation;
      }
      if (current && gst_structure_has_name(st, kAsyncSeekFailed)) {
        // No next pass: the current one ends at its stop and the loop goes on by seeking.
        pass.segmentLoopOk = false;
        pass.queuedPasses.clear();
        pass.awaitingSegmentDone = false;
      }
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
      if (mode != Mode::Ended) reachEnd();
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
      // An end from before the last flushing seek belongs to the stream that seek replaced.
      if (mode == Mode::Ended || !seqAtOrAfter(GST_MESSAGE_SEQNUM(msg), pass.acceptFrom)) return;
      onEnd();
      return;
    case GST_MESSAGE_SEGMENT_DONE:
      if (GST_MESSAGE_SEQNUM(msg) != pass.lastPassSeqnum || !pass.awaitingSegmentDone) return;
      onSegmentDone();
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Records for tests

void ofGstMovie::recordFrames(bool on) {
  std::lock_guard<std::mutex> lock(streamMutex);
  recording = on;
  records.clear();
}

std::vector<ofMovieFrameRecord> ofGstMovie::takeFrameRecords() {
  std::vector<RawRecord> raw;
  {
    std::lock_guard<std::mutex> lock(streamMutex);
    raw.swap(records);
  }
  std::vector<ofMovieFrameRecord> out;
  out.reserve(raw.size());
  for (const RawRecord& r : raw) {
    out.push_back({frameOfPts(r.pts), r.seqnum, r.preroll, r.runningTime / 1e9, r.deliveredAt / 1e6});
  }
  return out;
}
