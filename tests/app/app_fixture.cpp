/*
 * Supports the app tests: a global gtest environment opens one GLUT window per process and moves
 * the process into a fresh temporary folder holding data/, while helper functions write text
 * files, BMP images and webm clips there. Port pairs are picked at random, reserved with flock
 * lock files shared by the suite's test processes, and then checked by binding. AppFixture::start
 * writes serversettings.xml, binds the reply receiver on port + 1 and a sender to port, starts
 * testApp and steps frames until the welcome reply arrives. TearDown reverses this: it ends the
 * app, drops both sockets, releases the ports and deletes the settings files.
 */
#include "app_fixture.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "ofMain.h"

namespace apptest {
namespace {

struct Window : ::testing::Environment {
  void SetUp() override {
    // Static, so the window outlives SetUp and stays alive for the whole process.
    static ofAppGlutWindow window;
    // mkdtemp fills in the XXXXXX in place; dir copies the result before tmpl goes out of scope.
    char tmpl[] = "/tmp/tamberlin-app-XXXXXX";
    dir = mkdtemp(tmpl);
    // After this, the relative "data" folder made next and every relative path lie inside the
    // temporary folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    run("mkdir -p data");
    ofSetupOpenGL(&window, 320, 240, OF_WINDOW);
  }
  void TearDown() override { run("rm -rf '" + dir + "'"); }
  std::string dir;
};

// Registered during static initialisation; gtest owns the object, and the pointer is kept so
// workDir can read dir after SetUp has run.
Window* environment = static_cast<Window*>(::testing::AddGlobalTestEnvironment(new Window));

// Port pairs are held for the test by lock files that every test process of the suite respects
// (the end-to-end harness takes the same ones), and drawn from below the kernel's range of
// ephemeral ports, so that no socket bound to "any port" takes one between the probe and the
// server's bind.
const char* const kPortLockDir = "/tmp/tamberlin-test-ports";
std::map<int, int> heldPorts;  // port -> lock file

// Returns a descriptor that holds an exclusive, non-blocking flock on the port's lock file, or -1
// when another process holds it or the file cannot be opened. The lock lasts while the descriptor
// stays open, and O_CLOEXEC keeps shell commands started by run from inheriting it.
int lockPort(int p) {
  mkdir(kPortLockDir, 0777);
  std::string path = std::string(kPortLockDir) + "/" + std::to_string(p) + ".lock";
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binds the port as the server's receiver does: IPv6 and IPv4, any address.
bool udpFree(int p) {
  // With IPV6_V6ONLY off, one IPv6 bind also covers IPv4; the IPv4 socket is only a fallback when
  // no IPv6 socket can be made. Either socket is closed at once, so the port is free again and
  // only the lock file keeps it reserved.
  int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd >= 0) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(p));
    a.sin6_addr = in6addr_any;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }
  fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Example: an ephemeral range starting at 32768 gives high 32766, so p is at most 32765 and p + 1
// at most 32766. When the file cannot be read, or its start is 21002 or lower, high stays 60000.
std::pair<int, int> portRange() {
  int low = 20000, high = 60000, first = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  if (range >> first && first - 2 > low + 1000) high = first - 2;
  return {low, high};
}

}  // namespace

const std::string& workDir() { return environment->dir; }
std::string dataDir() { return workDir() + "/data/"; }

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

void removeFile(const std::string& path) { std::remove(path.c_str()); }

// A non-zero status, including death by a signal, fails the test; the ASSERT only returns from run
// itself.
void run(const std::string& command) {
  int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

void writeBmp(const std::string& path, int w, int h, unsigned rgb, unsigned topLeftRgb) {
  // Rows are padded to a multiple of 4 bytes: w = 5 gives 15 bytes, rounded up to 16.
  int rowBytes = (w * 3 + 3) & ~3;
  int size = 54 + rowBytes * h;
  std::vector<unsigned char> b(size, 0);
  auto put32 = [&](int at, int v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  put32(10, 54);
  // A 40-byte info header follows the 14-byte file header, so the pixels start at offset 54;
  // compression at offset 30 stays 0.
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  put32(34, rowBytes * h);
  for (int row = 0; row < h; row++) {  // stored bottom-up
    for (int x = 0; x < w; x++) {
      // A positive height means rows are stored bottom-up, so stored row h - 1 is the top row of
      // the image.
      unsigned c = (row == h - 1 && x == 0) ? topLeftRgb : rgb;
      unsigned char* p = &b[54 + row * rowBytes + x * 3];
      // Each pixel is stored in blue, green, red order.
      p[0] = c & 0xff;
      p[1] = (c >> 8) & 0xff;
      p[2] = (c >> 16) & 0xff;
    }
  }
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), size);
}

void writeClip(const std::string& path, int w, int h, int frames, unsigned rgb) {
  char cmd[1024];
  // foreground-color takes ARGB, so the 0xff prefix makes rgb fully opaque; num-buffers sets the
  // frame count at 24 frames per second.
  std::snprintf(cmd, sizeof cmd,
                "gst-launch-1.0 -q videotestsrc pattern=solid-color foreground-color=0xff%06x num-buffers=%d ! "
                "video/x-raw,width=%d,height=%d,framerate=24/1 ! videoconvert ! vp8enc ! webmmux ! "
                "filesink location='%s' >/dev/null",
                rgb, frames, w, h, path.c_str());
  run(cmd);
}

int freePortPair() {
  // Seeded once per process, so concurrent test processes try different ports.
  static std::mt19937 random(std::random_device{}());
  auto [low, high] = portRange();
  std::uniform_int_distribution<int> pick(low, high - 1);
  for (int i = 0; i < 500; i++) {
    int p = pick(random);
    // Pairs this process already holds are skipped without locking them again.
    if (heldPorts.count(p) || heldPorts.count(p + 1)) continue;
    int lockP = lockPort(p);
    int lockNext = lockP >= 0 ? lockPort(p + 1) : -1;
    // A pair is taken only when both locks and both binds succeed; otherwise the locks taken so
    // far are closed, which releases them.
    if (lockNext >= 0 && udpFree(p) && udpFree(p + 1)) {
      heldPorts[p] = lockP;
      heldPorts[p + 1] = lockNext;
      return p;
    }
    if (lockP >= 0) close(lockP);
    if (lockNext >= 0) close(lockNext);
  }
  // 0 after 500 failed tries, which start turns into a test failure.
  return 0;
}

// Closing a descriptor drops its lock; ports not held are skipped, so releasing a pair twice does
// nothing.
void releasePortPair(int p) {
  for (int q : {p, p + 1}) {
    auto held = heldPorts.find(q);
    if (held == heldPorts.end()) continue;
    close(held->second);
    heldPorts.erase(held);
  }
}

void AppFixture::TearDown() {
  if (app != nullptr) ofEndApp();
  app = nullptr;
  toServer.reset();
  fromServer.reset();
  // Ports are released only after the app and both fixture sockets are gone.
  if (port != 0) releasePortPair(port);
  port = 0;
  // Deleted so that the next test's start, especially one with no media list, does not read this
  // test's files.
  removeFile(dataDir() + "serversettings.xml");
  removeFile(dataDir() + "media_load.xml");
}

void AppFixture::start(const std::string& extraSettings, const std::string& mediaList) {
  port = freePortPair();
  ASSERT_NE(port, 0);
  writeFile(dataDir() + "serversettings.xml", "<Tamberlin><port>" + std::to_string(port) +
                                                  "</port><size><width>320</width><height>240</height>" +
                                                  "</size><fps>0</fps>" + extraSettings + "</Tamberlin>");
  // An empty media list writes no file at all.
  if (!mediaList.empty()) writeFile(dataDir() + "media_load.xml", mediaList);
  fromServer = std::make_unique<ofxOscReceiver>();
  // The reply receiver is bound before the app starts, so the welcome is not missed.
  ASSERT_TRUE(fromServer->setup(port + 1));
  toServer = std::make_unique<ofxOscSender>();
  ASSERT_TRUE(toServer->setup("127.0.0.1", port));
  app = new testApp();
  ofStartApp(app);
  stepUntilReply("/server/welcome");
}

void AppFixture::step(int frames) {
  for (int i = 0; i < frames; i++) ofStepFrame();
}

void AppFixture::stepUntilLoaded(int maxFrames) {
  // The first frame makes the server read the queued messages and begin its loads.
  step(1);  // takes the messages in
  auto loading = [this] {
    for (size_t i = 0; i < app->players.size(); i++) {
      if (app->players[i].setupPending() || app->images[i].setupPending()) return true;
    }
    return false;
  };
  // Each frame waits 5 ms so the loads, which run outside the frame loop, can progress; at most
  // maxFrames frames are stepped.
  for (int i = 0; i < maxFrames && loading(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    step(1);
  }
  ASSERT_FALSE(loading());
  step(1);
}

void AppFixture::send(const ofxOscMessage& m) { sendAll({m}); }

void AppFixture::sendAll(const std::vector<ofxOscMessage>& ms) {
  ofxOscBundle b;
  for (const auto& m : ms) b.addMessage(m);
  toServer->sendBundle(b);
  // Polls for up to about 2 seconds without stepping, so the messages stay queued until the next
  // frame.
  for (int i = 0; i < 2000 && !app->receiver.hasWaitingMessages(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(app->receiver.hasWaitingMessages());
  // The bundle arrives whole: once one of its messages waits, all of them do.
}

// Every waiting message is read and all but the matching ones are dropped; the first pass steps no
// frame, so a reply already sent is found without advancing the app. On timeout the failure is
// non-fatal and the result is empty.
std::vector<ofxOscMessage> AppFixture::stepUntilReply(const std::string& address, int maxFrames) {
  std::vector<ofxOscMessage> got;
  for (int i = 0; i < maxFrames; i++) {
    ofxOscMessage m;
    while (fromServer->getNextMessage(&m)) {
      if (m.getAddress() == address) got.push_back(m);
    }
    if (!got.empty()) return got;
    if (i > 0) ofStepFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no " << address;
  return got;
}

unsigned AppFixture::pixel(int x, int y) {
  std::vector<unsigned char> p = ofReadWindowPixels(x, y, 1, 1);
  // 0xffffffff cannot be a 24-bit RGB value, so it marks a failed read.
  if (p.size() < 3) return 0xffffffff;
  // Example: bytes 0x12, 0x34, 0x56 give 0x123456.
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

ofxOscMessage AppFixture::msg(const std::string& address, std::vector<int> ints) {
  ofxOscMessage m;
  m.setAddress(address);
  for (int v : ints) m.addIntArg(v);
  return m;
}

ofxOscMessage AppFixture::msgFile(const std::string& address, int slot, const std::string& file) {
  ofxOscMessage m;
  m.setAddress(address);
  m.addIntArg(slot);
  m.addStringArg(file);
  return m;
}

}  // namespace apptest
