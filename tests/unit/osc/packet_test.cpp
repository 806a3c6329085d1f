/*
 * Tests oscDecodePacket on hand-built datagrams. One message carries int64, double and the
 * byteless tags T, F and N; it is checked as decoded, then re-encoded through oscAppendBundle and
 * decoded again. Messages with types the decoder does not read, alone or inside a bundle, must
 * fail with an error naming the tag and produce no messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "oscPacket.h"

namespace {

using Bytes = std::vector<char>;

// OSC strings end in a NUL and are padded to a multiple of four, so 1 to 4 NULs are always added:
// "/a" gets 2, "abcd" gets 4.
void append(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.resize(out.size() + 4 - s.size() % 4, '\0');
}

// Writes the low `bytes` bytes of v big-endian, most significant first; bytes=4 keeps only the low
// 32 bits.
void appendBig(Bytes& out, uint64_t v, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// words are (value, width in bytes) pairs appended in order after the padded address and type
// tags.
Bytes message(const std::string& address, const std::string& tags, const std::vector<std::pair<uint64_t, int>>& words) {
  Bytes out;
  append(out, address);
  append(out, tags);
  for (const auto& w : words) appendBig(out, w.first, w.second);
  return out;
}

// memcpy takes the double's bit pattern without breaking aliasing rules; the 8 bytes assume a
// 64-bit double.
uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

TEST(PacketTest, Int64DoubleAndTheValuelessTypesCarryTheirValues) {
  // Argument 5, the i after T, F and N, reads -7 only if those three tags consume no bytes;
  // uint32_t(-7) is its two's-complement word.
  Bytes datagram = message("/image/x", ",hdTFNi", {{uint64_t(5000000000LL), 8}, {bitsOf(-2.75), 8}, {uint32_t(-7), 4}});
  std::vector<ofxOscMessage> got;
  std::string error;
  ASSERT_TRUE(oscDecodePacket(datagram.data(), datagram.size(), got, error)) << error;
  ASSERT_EQ(got.size(), 1u);
  const ofxOscMessage& m = got[0];
  ASSERT_EQ(m.getNumArgs(), 6);
  // The converting getters below warn; their output is captured only to keep it off the test log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.getArgAsString(0), "5000000000");
  // 5000000000 clamps to INT32_MAX, -2.75 truncates to -2, T reads as 1, and F and N read as 0.
  EXPECT_EQ(m.getArgAsInt32(0), INT32_MAX);
  EXPECT_EQ(m.getArgAsFloat(1), -2.75f);
  EXPECT_EQ(m.getArgAsInt32(1), -2);
  EXPECT_EQ(m.getArgAsInt32(2), 1);
  EXPECT_EQ(m.getArgAsInt32(3), 0);
  EXPECT_EQ(m.getArgAsInt32(4), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m.getArgAsInt32(5), -7);

  // What the sender writes of them reads back the same.
  ofxOscBundle bundle;
  // Re-encoding must keep the raw int64 and double values and every tag, including the byteless
  // ones.
  bundle.addMessage(m);
  Bytes out;
  oscAppendBundle(out, bundle);
  std::vector<ofxOscMessage> again;
  ASSERT_TRUE(oscDecodePacket(out.data(), out.size(), again, error)) << error;
  ASSERT_EQ(again.size(), 1u);
  ASSERT_EQ(again[0].getNumArgs(), 6);
  EXPECT_EQ(again[0].getArgs()[0].h, 5000000000LL);
  EXPECT_EQ(again[0].getArgs()[1].d, -2.75);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(again[0].getArgs()[i].tag, m.getArgs()[i].tag) << i;
}

TEST(PacketTest, AWellFormedMessageWithATypeThisServerCannotReadNamesThatType) {
  struct Case {
    const char* what;
    Bytes datagram;
    const char* error;
  } cases[] = {
      {"RGBA colour", message("/server/bgcolor", ",ir", {{1, 4}, {0xff0000ffu, 4}}),
       "argument of type 'r' (RGBA colour), which this server does not read"},
      {"array", message("/a", ",[i]", {{1, 4}}), "argument of type '[', which this server does not read"},
      {"RGBA colour in a bundle",
       [] {
         // A bundle is "#bundle", an 8-byte time tag (1 here), then each element prefixed by its
         // 4-byte size.
         Bytes inner = message("/server/bgcolor", ",r", {{0xff0000ffu, 4}});
         Bytes out;
         append(out, "#bundle");
         appendBig(out, 1, 8);
         appendBig(out, inner.size(), 4);
         out.insert(out.end(), inner.begin(), inner.end());
         return out;
       }(),
       "argument of type 'r' (RGBA colour), which this server does not read"},
      // Types that are known keep their own faults.
      {"truncated int", message("/a", ",ii", {{1, 4}}), "message truncated or badly padded"},
  };
  // Every case must fail as a whole: got stays empty even when a bundle wraps the message, and the
  // error text must match exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ofxOscMessage> got;
    std::string error;
    EXPECT_FALSE(oscDecodePacket(c.datagram.data(), c.datagram.size(), got, error));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
