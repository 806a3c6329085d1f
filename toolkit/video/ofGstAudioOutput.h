#pragma once

#include <gst/gst.h>

// A new audio sink for one movie's sound, a floating reference for playbin's "audio-sink". The
// output is chosen once per process: the first of the system's audio sinks, by rank, that opens
// its device. When none does (no sound card, no sound server), every movie gets a clocked
// fakesink and plays silently, with one warning for the whole run instead of a failed open per
// movie (libasound and OpenAL print several lines on standard error for each).
GstElement* ofGstMakeAudioSink();
