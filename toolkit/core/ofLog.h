#pragma once
#include <string>

#include "ofConstants.h"

// The toolkit's log. Lines at or above the current level are written to standard error
// as "[level] message"; the default level is OF_LOG_WARNING.
void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();
void ofLog(ofLogLevel level, const std::string& message);
void ofLog(ofLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
