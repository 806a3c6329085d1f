#include "ofGstUtils.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

#include "ofGstCodecMap.h"

void ofGstEnsureInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Choosing a sound output may try JACK; with no JACK server running, libjack would fork one
    // from this many-threaded process and can wait on it for good. A user's own setting wins.
    setenv("JACK_NO_START_SERVER", "1", 0);
    gst_init(nullptr, nullptr);
    ofGstRegisterCodecMap();
  });
}
