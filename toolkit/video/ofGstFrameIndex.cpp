/*
 * Demuxes a movie file without decoding it, through filesrc and parsebin, and records each
 * buffer's timestamp on the first video stream. The constructor starts the pipeline. onPadAdded
 * gives each new stream a fakesink and attaches a probe only to the first video pad. onData runs
 * on the streaming thread and collects timestamps and the latest segment under the mutex. The
 * owner calls wait or poll on its own thread; an EOS leads to finish, which sorts the frames and
 * computes the end, and either EOS or an error tears the pipeline down.
 */
#include "ofGstFrameIndex.h"

#include <algorithm>

ofGstFrameIndex::ofGstFrameIndex(const std::string& path) {
  // Left undefined, onData uses the raw timestamp as the stream time until a SEGMENT event arrives
  // on the video pad.
  gst_segment_init(&segment, GST_FORMAT_UNDEFINED);
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* parse = gst_element_factory_make("parsebin", nullptr);
  if (src == nullptr || parse == nullptr) {
    if (src != nullptr) gst_object_unref(src);
    if (parse != nullptr) gst_object_unref(parse);
    failure = true;
    return;
  }
  pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, parse, nullptr);
  gst_element_link(src, parse);
  g_signal_connect(parse, "pad-added", G_CALLBACK(&ofGstFrameIndex::onPadAdded), this);
  bus = gst_element_get_bus(pipeline);
  // A failed start sets failure at once, so wait skips the bus, releases the pipeline and returns
  // false.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) failure = true;
}

ofGstFrameIndex::~ofGstFrameIndex() {
  if (pipeline != nullptr) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  if (bus != nullptr) gst_object_unref(bus);
  if (videoPad != nullptr) gst_object_unref(videoPad);
}

void ofGstFrameIndex::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* self = static_cast<ofGstFrameIndex*>(data);
  // Every stream needs a sink, or the demuxer stops with "not linked"; only the first video
  // stream is counted.
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without sync the sink takes buffers as fast as the file is read rather than at playback speed,
  // and without async it does not hold up the pipeline's preroll.
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(GST_BIN(self->pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  bool video = caps != nullptr && gst_caps_get_size(caps) > 0 &&
               g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/");
  if (caps != nullptr) gst_caps_unref(caps);
  {
    std::lock_guard<std::mutex> lock(self->mutex);
    if (video && self->videoPad == nullptr) {
      self->videoPad = GST_PAD(gst_object_ref(pad));
      gst_pad_add_probe(pad,
                        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                        &ofGstFrameIndex::onData, self, nullptr);
    }
  }
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

GstPadProbeReturn ofGstFrameIndex::onData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<ofGstFrameIndex*>(data);
  std::lock_guard<std::mutex> lock(self->mutex);
  if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
    GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(ev) == GST_EVENT_SEGMENT) {
      const GstSegment* seg = nullptr;
      gst_event_parse_segment(ev, &seg);
      gst_segment_copy_into(seg, &self->segment);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buf == nullptr) return GST_PAD_PROBE_OK;
  gint64 pts = GST_BUFFER_PTS_IS_VALID(buf) ? static_cast<gint64>(GST_BUFFER_PTS(buf)) : -1;
  // Fallback order is PTS, then DTS, then the previous frame's time plus the last known duration
  // (at least 1 ns), then 0. For example, after 80 ms with a 40 ms duration, an unstamped buffer
  // gets 120 ms.
  if (pts < 0 && GST_BUFFER_DTS_IS_VALID(buf)) pts = static_cast<gint64>(GST_BUFFER_DTS(buf));
  if (pts < 0 && !self->collected.empty()) {
    pts = self->collected.back().pts + std::max<gint64>(self->lastDuration, 1);
  }
  if (pts < 0) pts = 0;
  gint64 stream = pts;
  if (self->segment.format == GST_FORMAT_TIME) {
    guint64 st = gst_segment_to_stream_time(&self->segment, GST_FORMAT_TIME, static_cast<guint64>(pts));
    if (GST_CLOCK_TIME_IS_VALID(st)) stream = static_cast<gint64>(st);
  }
  self->collected.push_back({pts, stream});
  if (GST_BUFFER_DURATION_IS_VALID(buf)) self->lastDuration = static_cast<gint64>(GST_BUFFER_DURATION(buf));
  return GST_PAD_PROBE_OK;
}

bool ofGstFrameIndex::wait(gint64 deadline) {
  // A deadline that is now or already past makes the pop return at once, so poll looks only at
  // messages already posted.
  while (!complete && !failure && bus != nullptr) {
    gint64 left = deadline - g_get_monotonic_time();
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, left > 0 ? static_cast<GstClockTime>(left) * GST_USECOND : 0,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg == nullptr) break;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      finish();
    } else {
      failure = true;
    }
    gst_message_unref(msg);
  }
  // After the result is known, later polls skip the loop and only return complete; the bus is kept
  // until the destructor.
  if ((complete || failure) && pipeline != nullptr) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
  return complete;
}

void ofGstFrameIndex::finish() {
  std::lock_guard<std::mutex> lock(mutex);
  // An EOS without any video buffers, as in a file with no video stream, counts as a failure.
  if (collected.empty()) {
    failure = true;
    return;
  }
  sorted = std::move(collected);
  // Sorting by pts puts decode order into presentation order, and stable_sort keeps equal
  // timestamps in demux order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Frame& a, const Frame& b) { return a.pts < b.pts; });
  // The last frame lasts as long as the one before it, unless the container says otherwise.
  gint64 last = lastDuration;
  // For example, with no duration and the last two frames at 1.00 s and 1.04 s, the last frame
  // lasts 0.04 s and the end is 1.08 s.
  if (last <= 0 && sorted.size() > 1) last = sorted.back().streamTime - sorted[sorted.size() - 2].streamTime;
  if (last <= 0) last = GST_SECOND / 25;
  end = sorted.back().streamTime + last;
  complete = true;
}
