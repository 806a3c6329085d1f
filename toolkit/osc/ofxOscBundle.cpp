/*
 * Adds messages and bundles by copying them in; clear() empties both lists.
 */
#include "ofxOscBundle.h"

void ofxOscBundle::clear() {
  messages.clear();
  bundles.clear();
}

void ofxOscBundle::addMessage(const ofxOscMessage& message) { messages.push_back(message); }

void ofxOscBundle::addBundle(const ofxOscBundle& bundle) { bundles.push_back(bundle); }
