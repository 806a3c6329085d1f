#pragma once
#include <memory>
#include <string>

#include "ofxOscBundle.h"
#include "ofxOscMessage.h"

// Sends UDP datagrams to one host and port. Every message goes alone in a bundle with the
// time tag 1 (immediate); sendBundle sends the bundle as one datagram, an empty one too.
// Fire and forget: a failed send is not reported.
class ofxOscSender {
 public:
  ofxOscSender();
  ~ofxOscSender();
  ofxOscSender(const ofxOscSender&) = delete;
  ofxOscSender& operator=(const ofxOscSender&) = delete;

  // False (with an error line on standard error) when the host cannot be resolved; later
  // sends are then dropped.
  bool setup(const std::string& hostname, int port);
  void sendMessage(const ofxOscMessage& message);
  void sendBundle(const ofxOscBundle& bundle);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};
