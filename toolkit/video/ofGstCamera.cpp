/*
 * Runs a GStreamer pipeline built from a source description, taken from an environment variable or
 * a V4L2 device path, followed by a converter, a size filter and an appsink that yields RGB
 * frames. The appsink callback runs on a streaming thread and swaps each new sample into latest
 * under the mutex, waking a waiting open; takeFrame takes that sample out and copies its rows.
 * takeFrame, pollBus and printControls need a successful open to do anything useful. close stops
 * the pipeline before it releases the last sample, so no callback can race it. Bus errors are
 * popped on demand by popError; no bus watch is installed.
 */
#include "ofGstCamera.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ofGstUtils.h"
#include "ofLog.h"

namespace {

// A non-empty value of this variable replaces the default V4L2 source description.
const char* kSourceVariable = "TAMBERLIN_CAMERA_SOURCE";
// How long open waits for the first usable sample before it gives up.
const auto kFirstFrameTimeout = std::chrono::seconds(5);

struct Unref {
  // Lets unique_ptr drop the GStreamer reference an element lookup returns.
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, Unref>;

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

bool sampleSize(GstSample* sample, GstVideoInfo& info) {
  GstCaps* caps = gst_sample_get_caps(sample);
  // A sample counts only when its caps describe a video of positive width and height.
  return caps != nullptr && gst_video_info_from_caps(&info, caps) && info.width > 0 && info.height > 0;
}

// The V4L2 source inside the pipeline, if any (the description may hold several elements).
GstElement* findV4l2Source(GstElement* pipeline) {
  GstElement* found = nullptr;
  // Recursive iteration also finds a source inside nested bins.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  // A resync or error from the iterator also ends the search, and then nothing is found.
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "v4l2src") == 0) {
      // A reference is taken because the item is reset; the caller owns the returned element.
      found = GST_ELEMENT(gst_object_ref(element));
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Retries the ioctl only when a signal interrupts it.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

void printV4l2Controls(int fd) {
  v4l2_queryctrl query{};
  // The NEXT_CTRL flag asks the driver for the first control above the given id, so enumeration
  // starts from the lowest.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  bool any = false;
  while (xioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
    const char* name = reinterpret_cast<const char*>(query.name);
    // Disabled controls are left out of the listing.
    if (query.flags & V4L2_CTRL_FLAG_DISABLED) {
      // skipped
    } else if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
      // A control class prints as an unindented heading for the controls that follow.
      std::printf("  %s\n", name);
    } else if (query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
               query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
      any = true;
      v4l2_control control{};
      control.id = query.id;
      // Write-only controls, or controls whose read fails, print only their range and default.
      if (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY || xioctl(fd, VIDIOC_G_CTRL, &control) != 0) {
        std::printf("    %s: (unreadable) range %d..%d, default %d\n", name, query.minimum, query.maximum,
                    query.default_value);
      } else if (query.type == V4L2_CTRL_TYPE_MENU) {
        v4l2_querymenu item{};
        item.id = query.id;
        // The current value is the menu index whose label is then looked up.
        item.index = static_cast<__u32>(control.value);
        const char* label = xioctl(fd, VIDIOC_QUERYMENU, &item) == 0 ? reinterpret_cast<const char*>(item.name) : "?";
        std::printf("    %s = %d (%s), default %d\n", name, control.value, label, query.default_value);
      } else {
        std::printf("    %s = %d, range %d..%d step %d, default %d\n", name, control.value, query.minimum,
                    query.maximum, query.step, query.default_value);
      }
    } else {
      any = true;
      std::printf("    %s: control of type %u\n", name, static_cast<unsigned>(query.type));
    }
    // Setting the flag again moves the query past the current control; the loop ends when the
    // driver reports no further control.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  if (!any) std::printf("    (the device reports no controls)\n");
}

}  // namespace

struct ofGstCameraCallbacks {
  // Runs on a streaming thread, with data set to the camera in open.
  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<ofGstCamera*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // Returns OK when no sample can be pulled, so streaming goes on.
    if (sample == nullptr) return GST_FLOW_OK;
    GstSample* old;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      // Only the newest sample is kept; an unread older one is replaced.
      old = self->latest;
      self->latest = sample;
    }
    self->arrived.notify_all();
    // The old sample is released outside the lock to keep the critical section short.
    if (old != nullptr) gst_sample_unref(old);
    return GST_FLOW_OK;
  }
};

ofGstCamera::~ofGstCamera() { close(); }

std::string ofGstCamera::sourceFor(int deviceID) {
  const char* env = std::getenv(kSourceVariable);
  // The default opens /dev/video followed by the device number.
  std::string source = env != nullptr && env[0] != '\0' ? env : "v4l2src device=/dev/video{id}";
  const std::string id = std::to_string(deviceID);
  // The search resumes after the inserted number, so it never matches inside the replacement;
  // deviceID 2 turns the default into /dev/video2.
  for (size_t at = source.find("{id}"); at != std::string::npos; at = source.find("{id}", at + id.size())) {
    source.replace(at, 4, id);
  }
  return source;
}

bool ofGstCamera::sourceIsSynthetic() {
  const char* env = std::getenv(kSourceVariable);
  // The same test sourceFor makes, so a set, non-empty variable always counts as synthetic.
  return env != nullptr && env[0] != '\0';
}

void ofGstCamera::printDevices() {
  ofGstEnsureInit();
  if (sourceIsSynthetic()) {
    std::printf("camera source from %s: \"%s\"\n", kSourceVariable, std::getenv(kSourceVariable));
  }
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = nullptr;
  // Devices are listed only when the monitor starts; it stops again once the list is taken.
  if (gst_device_monitor_start(monitor)) {
    devices = gst_device_monitor_get_devices(monitor);
    gst_device_monitor_stop(monitor);
  }
  if (devices == nullptr) {
    std::printf("no capture devices found\n");
  } else {
    std::printf("capture devices:\n");
    int index = 0;
    for (GList* l = devices; l != nullptr; l = l->next, ++index) {
      auto* device = GST_DEVICE(l->data);
      gchar* name = gst_device_get_display_name(device);
      GstStructure* props = gst_device_get_properties(device);
      const gchar* path = nullptr;
      if (props != nullptr) {
        // Two property names are tried for the device node path.
        path = gst_structure_get_string(props, "api.v4l2.path");
        if (path == nullptr) path = gst_structure_get_string(props, "device.path");
      }
      // The device number is the one initGrabber takes: N of /dev/videoN.
      int number = index;
      if (path != nullptr && std::strncmp(path, "/dev/video", 10) == 0) number = std::atoi(path + 10);
      std::printf("  %d: %s%s%s%s\n", number, name, path ? " (" : "", path ? path : "", path ? ")" : "");
      g_free(name);
      if (props != nullptr) gst_structure_free(props);
    }
    // Frees the list together with the reference held on each device.
    g_list_free_full(devices, gst_object_unref);
  }
  gst_object_unref(monitor);
}

std::string ofGstCamera::popError(unsigned timeoutMs) {
  std::string reason;
  GstBus* bus = gst_element_get_bus(pipeline);
  // A timeout of 0 only polls; messages of other types popped on the way are discarded.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeoutMs * GST_MSECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  if (msg != nullptr) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) {
      // pollBus recognises the end of stream by this exact text.
      reason = "the source ended";
    } else {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &err, &debug);
      reason = err != nullptr ? err->message : "unknown error";
      if (err != nullptr) g_error_free(err);
      g_free(debug);
    }
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return reason;
}

// Asks the source (in READY, so a device is open) which sizes it offers and picks the one
// nearest to w x h. A source that offers any size gets w x h itself.
bool ofGstCamera::chooseSize(GstElement* convert, int w, int h, int& outW, int& outH) {
  GstPad* sinkPad = gst_element_get_static_pad(convert, "sink");
  // The peer of the converter's sink pad is the pad that feeds it, whose caps tell what the source
  // offers.
  GstPad* peer = sinkPad != nullptr ? gst_pad_get_peer(sinkPad) : nullptr;
  if (sinkPad != nullptr) gst_object_unref(sinkPad);
  if (peer == nullptr) return false;
  CapsPtr offered(gst_pad_query_caps(peer, nullptr));
  gst_object_unref(peer);
  if (!offered || gst_caps_is_empty(offered.get())) return false;
  // ANY caps mean every size is possible, so the requested one is kept.
  if (gst_caps_is_any(offered.get())) {
    outW = w;
    outH = h;
    return true;
  }
  // When any raw structure is offered, other formats are skipped; otherwise every structure is
  // considered.
  bool anyRaw = false;
  for (guint i = 0; i < gst_caps_get_size(offered.get()); ++i) {
    anyRaw = anyRaw || gst_structure_has_name(gst_caps_get_structure(offered.get(), i), "video/x-raw");
  }
  bool found = false;
  long long best = 0;
  for (guint i = 0; i < gst_caps_get_size(offered.get()); ++i) {
    const GstStructure* s = gst_caps_get_structure(offered.get(), i);
    if (anyRaw && !gst_structure_has_name(s, "video/x-raw")) continue;
    GstStructure* copy = gst_structure_copy(s);
    // A structure without a width or height field keeps the requested value for that dimension.
    int cw = w, ch = h;
    if (gst_structure_has_field(copy, "width")) {
      // Fixation picks the allowed value nearest to the request within a range or a list.
      gst_structure_fixate_field_nearest_int(copy, "width", w);
      if (!gst_structure_get_int(copy, "width", &cw)) cw = w;
    }
    if (gst_structure_has_field(copy, "height")) {
      gst_structure_fixate_field_nearest_int(copy, "height", h);
      if (!gst_structure_get_int(copy, "height", &ch)) ch = h;
    }
    gst_structure_free(copy);
    // Squared distance: asking 640x480 with 1280x720 and 320x240 offered gives 467200 and 160000,
    // so 320x240 is chosen.
    const long long dw = cw - w, dh = ch - h, distance = dw * dw + dh * dh;
    // Strictly less keeps the first of several equally near sizes.
    if (cw > 0 && ch > 0 && (!found || distance < best)) {
      found = true;
      best = distance;
      outW = cw;
      outH = ch;
    }
  }
  return found;
}

bool ofGstCamera::open(const std::string& source, int w, int h, bool verbose, std::string& error) {
  // Any earlier pipeline and sample are released before a new one is built.
  close();
  ofGstEnsureInit();
  description = source;
  // These element names are how the converter, filter and sink are found again below.
  const std::string launch =
      source + " ! videoconvert name=tkcamconvert ! capsfilter name=tkcamsize ! appsink name=tkcamsink";
  GError* parseError = nullptr;
  // Fatal errors make a missing element fail the parse instead of yielding a partial pipeline.
  GstElement* parsed = gst_parse_launch_full(launch.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
  if (parseError != nullptr || parsed == nullptr || !GST_IS_PIPELINE(parsed)) {
    error = std::string("bad source description: ") + (parseError != nullptr ? parseError->message : "not a pipeline");
    if (parseError != nullptr) g_error_free(parseError);
    if (parsed != nullptr) gst_object_unref(parsed);
    return false;
  }
  // From here on, fail and close are responsible for releasing the pipeline.
  pipeline = parsed;

  ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline), "tkcamsink"));
  ElementPtr convert(gst_bin_get_by_name(GST_BIN(pipeline), "tkcamconvert"));
  ElementPtr sizeFilter(gst_bin_get_by_name(GST_BIN(pipeline), "tkcamsize"));
  {
    CapsPtr rgb(gst_caps_from_string("video/x-raw,format=RGB"));
    // Without sync, frames reach the callback as they arrive rather than on the pipeline clock.
    g_object_set(sink.get(), "caps", rgb.get(), "sync", FALSE, "enable-last-sample", FALSE, nullptr);
  }
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &ofGstCameraCallbacks::newSample;
  // this is the callback's data, which is why the destructor calls close before the object goes
  // away.
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);

  // Every failure after this point tears the pipeline down through close.
  auto fail = [&](const std::string& reason) {
    error = reason;
    close();
    return false;
  };

  // READY opens a V4L2 device, so a missing one fails here at once.
  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    // Reads an error the failed state change has already posted, without waiting.
    const std::string reason = popError(0);
    return fail(reason.empty() ? "the source cannot be started" : reason);
  }
  int chosenW = w, chosenH = h;
  // When no size can be chosen the filter is left without caps and the converter passes any size.
  if (chooseSize(convert.get(), w, h, chosenW, chosenH)) {
    // The preferred size first; the second structure lets a source whose size is only known
    // once it runs (a decoder) deliver its own size instead of failing to negotiate.
    gchar* text = g_strdup_printf("video/x-raw,format=RGB,width=%d,height=%d;video/x-raw,format=RGB", chosenW, chosenH);
    CapsPtr caps(gst_caps_from_string(text));
    g_free(text);
    g_object_set(sizeFilter.get(), "caps", caps.get(), nullptr);
    if (verbose) ofLog(OF_LOG_NOTICE, "camera: asked for %dx%d, the source offers %dx%d", w, h, chosenW, chosenH);
  }

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string reason = popError(0);
    return fail(reason.empty() ? "the source cannot be started" : reason);
  }
  const auto deadline = std::chrono::steady_clock::now() + kFirstFrameTimeout;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // The wait is cut to 10 ms so bus errors and the deadline are checked between waits.
      arrived.wait_for(lock, std::chrono::milliseconds(10), [this] { return latest != nullptr; });
      GstVideoInfo info;
      // The sample stays in latest, so the first takeFrame gets it.
      if (latest != nullptr && sampleSize(latest, info)) {
        width = info.width;
        height = info.height;
        break;
      }
    }
    const std::string reason = popError(0);
    if (!reason.empty()) return fail(reason + " (before the first frame)");
    // Compared after the bus check, so an error that arrives late is still reported instead of the
    // timeout.
    if (std::chrono::steady_clock::now() > deadline) return fail("no frame within 5 seconds");
  }
  if (verbose) ofLog(OF_LOG_NOTICE, "camera: \"%s\" delivers %dx%d", source.c_str(), width, height);
  return true;
}

void ofGstCamera::close() {
  if (pipeline != nullptr) {
    // Blocks until the streaming threads have stopped, so no callback runs after this.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex);
  // Released only after the pipeline has stopped, so the callback cannot replace it meanwhile.
  if (latest != nullptr) gst_sample_unref(latest);
  latest = nullptr;
}

bool ofGstCamera::takeFrame(std::vector<unsigned char>& rgb) {
  GstSample* sample;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Taking the sample leaves latest empty, so a second call before the next frame returns false.
    sample = latest;
    latest = nullptr;
  }
  if (sample == nullptr) return false;
  GstVideoInfo info;
  GstVideoFrame frame;
  bool taken = false;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (buffer != nullptr && sampleSize(sample, info) && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    width = info.width;
    height = info.height;
    // Rows are copied one by one because the stride can exceed width times 3: a width of 642 gives
    // rows of 1926 bytes but a stride of 1928.
    const size_t row = static_cast<size_t>(width) * 3;
    rgb.resize(row * static_cast<size_t>(height));
    const auto* src = static_cast<const unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < height; ++y) std::memcpy(rgb.data() + row * y, src + static_cast<ptrdiff_t>(stride) * y, row);
    gst_video_frame_unmap(&frame);
    taken = true;
  }
  // The sample is released even when it could not be mapped; that frame is then lost.
  gst_sample_unref(sample);
  return taken;
}

void ofGstCamera::pollBus() {
  if (pipeline == nullptr) return;
  const std::string reason = popError(0);
  // Only the text popError gives for end of stream distinguishes it from an error.
  if (reason == "the source ended") {
    ofLog(OF_LOG_NOTICE, "camera: \"%s\" ended; the last frame stays", description.c_str());
  } else if (!reason.empty()) {
    ofLog(OF_LOG_ERROR, "camera: \"%s\" stopped: %s", description.c_str(), reason.c_str());
  }
}

void ofGstCamera::printControls() const {
  if (pipeline == nullptr) return;
  // Only a v4l2src element in the pipeline has controls that can be listed.
  ElementPtr v4l2(findV4l2Source(pipeline));
  if (!v4l2) {
    std::printf("camera source \"%s\" has no controls\n", description.c_str());
    return;
  }
  gchar* device = nullptr;
  int fd = -1;
  // The source reports a device-fd of -1 while no device is open.
  g_object_get(v4l2.get(), "device", &device, "device-fd", &fd, nullptr);
  std::printf("controls of camera device %s:\n", device != nullptr ? device : "?");
  if (fd >= 0) {
    printV4l2Controls(fd);
  } else {
    std::printf("    (the device is not open)\n");
  }
  g_free(device);
}
