#include "ofGstUtils.h"

#include <gst/gst.h>

#include <mutex>

void ofGstEnsureInit() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}
