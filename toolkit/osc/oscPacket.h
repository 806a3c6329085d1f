#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "ofxOscBundle.h"
#include "ofxOscMessage.h"

// The OSC 1.0 wire format, as the sender and the receiver use it.

// Appends `bundle` with the time tag 1 (immediate): its messages first, then its nested
// bundles, each element preceded by its size.
void oscAppendBundle(std::vector<char>& out, const ofxOscBundle& bundle);

// Decodes one datagram into `messages` (a bundle's messages in order, nested bundles
// unpacked where they stand). A datagram that is not well-formed OSC as a whole yields false,
// `error` says why, and `messages` is left as it was.
bool oscDecodePacket(const char* data, size_t size, std::vector<ofxOscMessage>& messages, std::string& error);
