#include "ofGstAudioOutput.h"

#include <glob.h>

#include <cstring>
#include <mutex>
#include <string>

#include "ofGstUtils.h"
#include "ofLog.h"

namespace {
// Sinks that reach the sound card through libasound, which prints its own failure to open a
// device on standard error.
bool opensAlsa(const char* factory) {
  return std::strcmp(factory, "alsasink") == 0 || std::strcmp(factory, "openalsink") == 0;
}

// A playback device node of ALSA (/dev/snd/pcmC0D0p): without one, an ALSA sink cannot open
// anything that the sinks before it in rank (a sound server) could not.
bool hasAlsaPlayback() {
  glob_t found{};
  bool any = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// The name of the first audio sink factory that opens its device, or "" when none does.
std::string probe() {
  GList* factories = gst_element_factory_list_get_elements(
      GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
  factories = g_list_sort(factories, gst_plugin_feature_rank_compare_func);
  const bool alsa = hasAlsaPlayback();
  std::string chosen;
  for (GList* f = factories; f != nullptr && chosen.empty(); f = f->next) {
    GstElementFactory* factory = GST_ELEMENT_FACTORY(f->data);
    const char* name = GST_OBJECT_NAME(factory);
    // The same test autoaudiosink makes: an audio sink, not a sink that handles audio among others.
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    if (klass == nullptr || std::strstr(klass, "Sink") == nullptr || std::strstr(klass, "Audio") == nullptr) continue;
    if (opensAlsa(name) && !alsa) continue;
    GstElement* sink = gst_element_factory_create(factory, nullptr);
    if (sink == nullptr) continue;
    gst_object_ref_sink(sink);
    // An audio sink opens its device on the way to READY.
    if (gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS) chosen = name;
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  }
  gst_plugin_feature_list_free(factories);
  return chosen;
}

const std::string& chosenOutput() {
  static std::once_flag once;
  static std::string chosen;
  std::call_once(once, [] {
    ofGstEnsureInit();
    chosen = probe();
    if (chosen.empty()) ofLog(OF_LOG_WARNING, "ofVideoPlayer: no sound output; movies play silently");
  });
  return chosen;
}
}  // namespace

GstElement* ofGstMakeAudioSink() {
  const std::string& output = chosenOutput();
  if (!output.empty()) {
    if (GstElement* sink = gst_element_factory_make(output.c_str(), nullptr)) return sink;
  }
  // Clocked like a sound card, so that the sound track is taken at the movie's pace.
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink != nullptr) g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}
