/*
 * Resolves file names against one data folder that all threads share under a mutex. It also
 * recognises scheme-prefixed network names and measures time from a steady-clock start set when
 * this file's statics are initialised.
 */
#include "ofUtils.h"

#include <chrono>
#include <mutex>

namespace {
std::mutex rootMutex;
std::string dataRoot = "data/";
const auto startTime = std::chrono::steady_clock::now();
}  // namespace

void ofSetDataPathRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  dataRoot = root;
  // An empty root stays empty, so relative names then resolve against the working directory;
  // "media" becomes "media/".
  if (!dataRoot.empty() && dataRoot.back() != '/') dataRoot += '/';
}

bool ofIsNetworkName(const std::string& name) {
  auto pos = name.find("://");
  if (pos == std::string::npos || pos == 0) return false;
  for (size_t i = 0; i < pos; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

std::string ofToDataPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (ofIsNetworkName(path)) return path;
  std::lock_guard<std::mutex> lock(rootMutex);
  return dataRoot + path;
}

float ofGetElapsedTimef() { return std::chrono::duration<float>(std::chrono::steady_clock::now() - startTime).count(); }

unsigned long long ofGetElapsedTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime).count();
}
