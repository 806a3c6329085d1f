#pragma once
#include <memory>

#include "ofxOscMessage.h"

// Listens on a UDP port (IPv4 and IPv6) on threads of its own. Each received message (bundles are
// unpacked, nested ones too, in order) is appended to an unbounded queue under a lock.
// A datagram that is not well-formed OSC is dropped with one warning on standard error.
class ofxOscReceiver {
 public:
  ofxOscReceiver();
  // Stops the listener thread, waits for it, closes the socket; queued messages are dropped.
  ~ofxOscReceiver();
  ofxOscReceiver(const ofxOscReceiver&) = delete;
  ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

  // False (with an error line on standard error) when the port cannot be bound; 0 takes any
  // free port, which getPort then gives.
  bool setup(int listenPort);
  int getPort() const;

  bool hasWaitingMessages();
  int getNumWaitingMessages();  // messages parsed and queued so far
  // Moves the oldest queued message into *message; false when none waits.
  bool getNextMessage(ofxOscMessage* message);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
