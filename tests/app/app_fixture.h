#pragma once
// Runs the application object in this process, frame by frame, in one window under the
// virtual X server, with its own data/ folder and free UDP ports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ofxOscBundle.h"
#include "ofxOscMessage.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"
#include "testApp.h"

namespace apptest {

// The process's working directory for these tests (a fresh temporary folder holding data/).
const std::string& workDir();
std::string dataDir();
void writeFile(const std::string& path, const std::string& text);
void removeFile(const std::string& path);
// Runs a shell command; fails the test when it exits non-zero.
void run(const std::string& command);

// A 24-bit BMP of one colour, top-left pixel colour tl.
void writeBmp(const std::string& path, int w, int h, unsigned rgb, unsigned topLeftRgb);
// A VP8/webm clip of one colour, or with a colour per frame when perFrame is set.
void writeClip(const std::string& path, int w, int h, int frames, unsigned rgb);

// A pair of free UDP ports p, p + 1, held against the suite's other test processes until
// releasePortPair(p) (AppFixture releases its own); 0 when none was found.
int freePortPair();
void releasePortPair(int p);

class AppFixture : public ::testing::Test {
 protected:
  void TearDown() override;

  // Writes serversettings.xml (extra elements inside the root) and starts a new testApp.
  void start(const std::string& extraSettings = "", const std::string& mediaList = "");
  void step(int frames = 1);
  // Steps frames until no slot's movie or image is loading any more (bounded), then one more.
  void stepUntilLoaded(int maxFrames = 2000);
  // Sends the messages as one bundle and waits until the server's queue holds them.
  void send(const ofxOscMessage& m);
  void sendAll(const std::vector<ofxOscMessage>& ms);
  // Steps frames until a datagram arrives at the reply port (bounded); the messages in it.
  std::vector<ofxOscMessage> stepUntilReply(const std::string& address, int maxFrames = 400);
  // RGB at window pixel x, y of the last frame.
  unsigned pixel(int x, int y);

  static ofxOscMessage msg(const std::string& address, std::vector<int> ints = {});
  static ofxOscMessage msgFile(const std::string& address, int slot, const std::string& file);

  testApp* app = nullptr;
  int port = 0;
  std::unique_ptr<ofxOscSender> toServer;
  std::unique_ptr<ofxOscReceiver> fromServer;
};

}  // namespace apptest
