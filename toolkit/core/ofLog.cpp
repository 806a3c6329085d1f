/*
 * Filters messages against one process-wide level and writes each remaining message to standard
 * error as a single line. The printf-style overload formats into a buffer and then calls the
 * string overload, so both overloads share one filter and one output format.
 */
#include "ofLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
// Atomic so that any thread may log while another thread changes the level.
std::atomic<int> currentLevel{OF_LOG_WARNING};

const char* levelName(ofLogLevel level) {
  switch (level) {
    case OF_LOG_VERBOSE:
      return "verbose";
    case OF_LOG_NOTICE:
      return "notice";
    case OF_LOG_WARNING:
      return "warning";
    case OF_LOG_ERROR:
      return "error";
    case OF_LOG_FATAL_ERROR:
      return "fatal";
    default:
      return "log";
  }
}
}  // namespace

void ofSetLogLevel(ofLogLevel level) { currentLevel = level; }
ofLogLevel ofGetLogLevel() { return static_cast<ofLogLevel>(currentLevel.load()); }

void ofLog(ofLogLevel level, const std::string& message) {
  // A message level of OF_LOG_SILENT or higher prints nothing, whatever level is set.
  if (level < currentLevel || level >= OF_LOG_SILENT) return;
  // One fprintf per line so that lines from several threads do not interleave.
  std::fprintf(stderr, "[%s] %s\n", levelName(level), message.c_str());
}

void ofLog(ofLogLevel level, const char* format, ...) {
  if (level < currentLevel || level >= OF_LOG_SILENT) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This first pass only measures, and it consumes the copy so that args stays fresh for the real
  // write. A negative result leaves a one-byte buffer, so an empty message is logged.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buf(n > 0 ? n + 1 : 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  ofLog(level, std::string(buf.data()));
}
