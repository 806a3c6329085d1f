/*
 * A bundle holds messages and nested bundles, each list kept in the order added. The indexed
 * getters use at(), so an index outside 0 to count minus 1 throws std::out_of_range.
 */
#pragma once
#include <vector>

#include "ofxOscMessage.h"

class ofxOscBundle {
 public:
  void clear();
  void addMessage(const ofxOscMessage& message);
  void addBundle(const ofxOscBundle& bundle);
  int getMessageCount() const { return static_cast<int>(messages.size()); }
  int getBundleCount() const { return static_cast<int>(bundles.size()); }
  ofxOscMessage& getMessageAt(int i) { return messages.at(i); }
  ofxOscBundle& getBundleAt(int i) { return bundles.at(i); }
  const std::vector<ofxOscMessage>& getMessages() const { return messages; }
  const std::vector<ofxOscBundle>& getBundles() const { return bundles; }

 private:
  std::vector<ofxOscMessage> messages;
  std::vector<ofxOscBundle> bundles;
};
