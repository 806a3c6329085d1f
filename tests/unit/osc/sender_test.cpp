/*
 * Checks that ofxOscSender puts exactly the expected bytes on the wire. Each datagram that a
 * UdpPeer on loopback receives is compared with one built by hand from the udp_peer builders. The
 * fixture points the sender at the peer's port before each test, so a test only sends, receives
 * and compares. The setup tests cover three cases: a port where nothing listens, bad hosts or
 * ports that make setup fail with one error line, and a second setup that retargets the sender or,
 * when it fails, stops it sending.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ofLog.h"
#include "ofxOscSender.h"
#include "support/udp_peer.h"

namespace {

// Copies the float's bits into an integer rather than converting its value, so be32 can write the
// IEEE pattern big-endian, as OSC carries floats; 2.5f keeps its exact bit pattern this way.
uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

ofxOscMessage blobMessage(int i, int x, int y) {
  ofxOscMessage m;
  m.setAddress("/server/opencv");
  m.addIntArg(i);
  m.addIntArg(x);
  m.addIntArg(y);
  return m;
}

// The wire form of blobMessage. "/server/opencv" (14 chars plus terminator) pads to 16 bytes,
// ",iii" pads to 8, and three 4-byte ints follow, so each message is 36 bytes. Negative ints go
// out as their two's-complement pattern.
Bytes blobMessageBytes(int i, int x, int y) {
  return oscMessage(
      "/server/opencv", ",iii",
      cat({be32(static_cast<uint32_t>(i)), be32(static_cast<uint32_t>(x)), be32(static_cast<uint32_t>(y))}));
}

class SenderTest : public testing::Test {
 protected:
  void SetUp() override {
    ofSetLogLevel(OF_LOG_WARNING);
    // Every test depends on the sender reaching the peer, so a failed setup stops the test at
    // once.
    ASSERT_TRUE(sender.setup("127.0.0.1", peer.port()));
  }
  UdpPeer peer;
  ofxOscSender sender;
};

TEST_F(SenderTest, MessageGoesAloneInABundleWithTimeTagOne) {
  ofxOscMessage m;
  m.setAddress("/server/connected");
  m.addIntArg(-2);
  m.addFloatArg(2.5f);
  m.addStringArg("abcd");
  m.addBlobArg({1, 2, 3});
  sender.sendMessage(m);

  // -2 goes out as 0xfffffffe. "abcd" plus its terminator pads to 8 bytes. The blob is a 4-byte
  // length 3 followed by its bytes, padded to 4.
  Bytes expected = oscBundle(
      {oscMessage("/server/connected", ",ifsb",
                  cat({be32(0xfffffffe), be32(floatBits(2.5f)), oscString("abcd"), be32(3), Bytes{1, 2, 3, 0}}))});
  // "#bundle\0", seconds 0, fraction 1, element size, element
  ASSERT_EQ(Bytes(expected.begin(), expected.begin() + 16),
            (Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  std::optional<Bytes> got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected);
}

// A bundle header is "#bundle\0" plus an 8-byte time tag, 16 bytes. Each message adds a 4-byte
// size and its 36 bytes, so 40. For n = 10 that is 16 + 400 = 416 in one datagram, and n = 0 still
// sends the bare 16-byte header.
TEST_F(SenderTest, BlobReportIsOneDatagramOfSixteenPlusFortyBytesPerMessage) {
  for (int n : {0, 1, 3, 10}) {
    SCOPED_TRACE(n);
    ofxOscBundle bundle;
    std::vector<Bytes> elements;
    for (int i = 0; i < n; ++i) {
      // For i ≥ 1, y = 100000 * i needs more than 16 bits, so every byte of the big-endian int is
      // checked.
      bundle.addMessage(blobMessage(i, 12 + i, 100000 * i));
      elements.push_back(blobMessageBytes(i, 12 + i, 100000 * i));
    }
    sender.sendBundle(bundle);
    std::optional<Bytes> got = peer.receive();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 16u + 40u * n);
    Bytes expected = oscBundle({});
    // Appends a big-endian size and the element after the header, the same layout oscBundle builds
    // for its elements.
    for (const Bytes& e : elements) expected = cat({expected, be32(static_cast<uint32_t>(e.size())), e});
    EXPECT_EQ(*got, expected);
  }
}

TEST_F(SenderTest, NestedBundlesKeepTheirPlaceAndTimeTag) {
  ofxOscBundle inner;
  inner.addMessage(blobMessage(2, 0, 0));
  ofxOscBundle empty;
  inner.addBundle(empty);
  ofxOscBundle outer;
  outer.addMessage(blobMessage(1, 0, 0));
  outer.addBundle(inner);
  sender.sendBundle(outer);

  // An inner bundle is an element with its own header and time tag 1. The empty one is 16 bytes
  // and still gets its size prefix.
  Bytes expected = oscBundle({blobMessageBytes(1, 0, 0), oscBundle({blobMessageBytes(2, 0, 0), oscBundle({})})});
  std::optional<Bytes> got = peer.receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected);
}

// The UDP port of a socket that was just closed: nobody listens there.
int deadPort() {
  // The peer's destructor closes its socket on return, so the returned port has no listener when
  // the sender first uses it.
  UdpPeer gone;
  return gone.port();
}

TEST(SenderSetupTest, NobodyListeningIsSilentAndLaterSendsStillArrive) {
  int port = deadPort();
  ofxOscSender sender;
  ASSERT_TRUE(sender.setup("localhost", port));
  ofxOscMessage m;
  m.setAddress("/server/mouse/loc");
  m.addIntArg(1);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) sender.sendMessage(m);  // each one draws an ICMP port unreachable
  // Binding the same port only after 50 failed sends shows that the earlier errors neither ended
  // sending nor reached stderr.
  UdpPeer late(port);
  sender.sendMessage(m);
  std::optional<Bytes> got = late.receive();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(got);
  // "/server/mouse/loc" is 17 chars and pads to 20, ",i" to 4, plus one int, giving a 28-byte
  // message after the 16-byte header and 4-byte size.
  EXPECT_EQ(got->size(), 16u + 4u + 28u);
}

TEST(SenderSetupTest, BadHostOrPortFailsWithOneErrorLineAndLaterSendsAreDropped) {
  ofSetLogLevel(OF_LOG_WARNING);
  // An unresolvable host, an empty host, port 0, a negative port, and one past the 16-bit port
  // range.
  const std::pair<const char*, int> cases[] = {
      {"no-such-host.invalid", 9001}, {"", 9001}, {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 65536},
  };
  ofxOscMessage m;
  m.setAddress("/x");
  ofxOscBundle b;
  for (const auto& [host, port] : cases) {
    SCOPED_TRACE(std::string(host) + " " + std::to_string(port));
    ofxOscSender sender;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sender.setup(host, port));
    std::string log = testing::internal::GetCapturedStderr();
    // rfind at position 0 only matches a prefix, so the log must start with the error tag.
    EXPECT_EQ(log.rfind("[error] ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    testing::internal::CaptureStderr();
    sender.sendMessage(m);
    // An empty bundle, so both send paths are checked for staying silent after a failed setup.
    sender.sendBundle(b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(SenderSetupTest, SetupAgainRetargetsAndAFailedSetupStopsSending) {
  UdpPeer first, second;
  ofxOscSender sender;
  ofxOscMessage m;
  m.setAddress("/x");
  ASSERT_TRUE(sender.setup("127.0.0.1", first.port()));
  ASSERT_TRUE(sender.setup("127.0.0.1", second.port()));
  sender.sendMessage(m);
  EXPECT_TRUE(second.receive());
  // Nothing should arrive here, so a short timeout avoids waiting out receive's 5 s default.
  EXPECT_FALSE(first.receive(std::chrono::milliseconds(50)));

  testing::internal::CaptureStderr();
  // 70000 is beyond the 16-bit port range, so setup must fail.
  EXPECT_FALSE(sender.setup("127.0.0.1", 70000));
  // Drops the expected error line so it does not show in the test output.
  testing::internal::GetCapturedStderr();
  sender.sendMessage(m);
  EXPECT_FALSE(second.receive(std::chrono::milliseconds(50)));
}

}  // namespace
