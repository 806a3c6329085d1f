#pragma once
#include <string>

// The data folder: relative names resolve against it ("data/" below the working directory
// unless changed). Absolute paths and network names ("scheme://...") pass unchanged.
void ofSetDataPathRoot(const std::string& root);
std::string ofToDataPath(const std::string& path);

// True for names such as "http://host/file" or "rtsp://host/stream".
bool ofIsNetworkName(const std::string& name);

// Seconds and milliseconds since the toolkit was first used.
float ofGetElapsedTimef();
unsigned long long ofGetElapsedTimeMillis();
