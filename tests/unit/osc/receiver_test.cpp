/*
 * Tests ofxOscReceiver end to end over loopback UDP. Each fixture sets up a receiver on a
 * kernel-chosen port, and take() drains its queue until the wanted number of messages has arrived.
 * Cases cover order across nested bundles, every tag type from a raw peer, IPv6 senders, and
 * malformed datagrams that must be dropped with one warning while the next message still arrives.
 * They also cover a burst of 100,000 messages and a flood that must stay under a memory bound and
 * have its kernel drops reported. Setup failures, receive-buffer warnings and destruction with
 * queued or idle state are tested last.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "ofLog.h"
#include "ofxOscReceiver.h"
#include "ofxOscSender.h"
#include "support/udp_peer.h"

namespace {

// A negative value is sent as its two's-complement 32-bit word.
Bytes intMessage(const std::string& address, int32_t value) {
  return oscMessage(address, ",i", be32(static_cast<uint32_t>(value)));
}

class ReceiverTest : public testing::Test {
 protected:
  // setup(0) lets the kernel choose a port; getPort must report the real one for the senders to
  // reach it.
  void SetUp() override {
    ofSetLogLevel(OF_LOG_WARNING);
    ASSERT_TRUE(receiver.setup(0));
    port = receiver.getPort();
    ASSERT_GT(port, 0);
  }

  // Waits for `n` messages and takes them off the queue.
  std::vector<ofxOscMessage> take(size_t n) {
    // Stops at n and leaves later messages queued; if waitFor returns before n arrive, the vector
    // is shorter, which callers catch with ASSERT_EQ on the size.
    std::vector<ofxOscMessage> got;
    waitFor([&] {
      ofxOscMessage m;
      while (got.size() < n && receiver.getNextMessage(&m)) got.push_back(m);
      return got.size() >= n;
    });
    return got;
  }

  ofxOscReceiver receiver;
  int port = 0;
};

// Bundle elements must come out depth-first in the order added: /a1 and /a2, then inner's /b, then
// deepest's /c. The empty bundle adds nothing, and /last, sent after the bundle, comes last.
TEST_F(ReceiverTest, MessagesAndNestedBundlesArriveInOrderWithTheirTypes) {
  ofxOscSender sender;
  ASSERT_TRUE(sender.setup("localhost", port));
  ofxOscMessage first;
  first.setAddress("/player/speed");
  first.addIntArg(-7);
  first.addFloatArg(1.5f);
  first.addStringArg("movie.mov");
  first.addBlobArg(std::vector<unsigned char>(60000, 0xab));  // near the largest UDP datagram
  sender.sendMessage(first);

  auto named = [](const char* address) {
    ofxOscMessage m;
    m.setAddress(address);
    return m;
  };
  ofxOscBundle deepest, inner, outer;
  deepest.addMessage(named("/c"));
  inner.addMessage(named("/b"));
  inner.addBundle(deepest);
  outer.addMessage(named("/a1"));
  outer.addMessage(named("/a2"));
  outer.addBundle(inner);
  outer.addBundle(ofxOscBundle());
  sender.sendBundle(outer);
  sender.sendMessage(named("/last"));

  std::vector<ofxOscMessage> got = take(6);
  ASSERT_EQ(got.size(), 6u);
  std::vector<std::string> addresses;
  for (const ofxOscMessage& m : got) addresses.push_back(m.getAddress());
  EXPECT_EQ(addresses, (std::vector<std::string>{"/player/speed", "/a1", "/a2", "/b", "/c", "/last"}));
  const ofxOscMessage& m = got[0];
  ASSERT_EQ(m.getNumArgs(), 4);
  EXPECT_EQ(m.getArgType(0), OFXOSC_TYPE_INT32);
  EXPECT_EQ(m.getArgAsInt32(0), -7);
  EXPECT_EQ(m.getArgType(1), OFXOSC_TYPE_FLOAT);
  EXPECT_EQ(m.getArgAsFloat(1), 1.5f);
  EXPECT_EQ(m.getArgType(2), OFXOSC_TYPE_STRING);
  EXPECT_EQ(m.getArgAsString(2), "movie.mov");
  EXPECT_EQ(m.getArgType(3), OFXOSC_TYPE_BLOB);
  EXPECT_EQ(m.getArgs()[3].blob, std::vector<unsigned char>(60000, 0xab));
  EXPECT_EQ(m.getRemoteIp(), "127.0.0.1");
  // Exactly six messages were queued; nothing is left over or duplicated.
  EXPECT_FALSE(receiver.hasWaitingMessages());
}

TEST_F(ReceiverTest, BareMessagesFutureBundlesAndOtherTypesFromAnyController) {
  UdpPeer controller;
  // A time tag an hour ahead: delivered at once all the same.
  uint64_t inAnHour = (static_cast<uint64_t>(std::time(nullptr)) + 2208988800ull + 3600) << 32;
  // The seconds sit in the upper 32 bits and the fraction is zero.
  controller.sendTo(port, oscBundle({intMessage("/future", 1)}, inAnHour));
  Bytes otherArgs = cat({be32(0), be32(5),           // h
                         be32(0x3ff00000), be32(0),  // d 1.0
                         be32(1), be32(2),           // t
                         be32('x'),                  // c
                         be32(0x90403f00),           // m
                         oscString("sym")});         // S
  controller.sendTo(port, oscMessage("/bare", ",hdtcmTFNIS", otherArgs));

  std::vector<ofxOscMessage> got = take(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].getAddress(), "/future");
  EXPECT_EQ(got[0].getArgAsInt32(0), 1);
  const ofxOscMessage& bare = got[1];
  EXPECT_EQ(bare.getAddress(), "/bare");
  EXPECT_EQ(bare.getRemoteIp(), "127.0.0.1");
  EXPECT_EQ(bare.getRemotePort(), controller.port());
  const char* names[] = {"int64", "double", "timetag", "char", "midi", "true", "false", "nil", "infinitum", "string"};
  ASSERT_EQ(bare.getNumArgs(), 10);
  // All nine non-standard tags report OTHER with their names, while S arrives as an ordinary
  // string.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(bare.getArgType(i), OFXOSC_TYPE_OTHER) << i;
    EXPECT_EQ(bare.getArgTypeName(i), names[i]) << i;
  }
  EXPECT_EQ(bare.getArgType(9), OFXOSC_TYPE_STRING);
  EXPECT_EQ(bare.getArgAsString(9), "sym");
}

// Skips when the host has no IPv6 socket or loopback; otherwise the datagram must reach the same
// port and report its source as "::1".
TEST_F(ReceiverTest, ControllersOnIpv6ReachTheSamePort) {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = in6addr_loopback;
  to.sin6_port = htons(static_cast<uint16_t>(port));
  Bytes datagram = intMessage("/six", 6);
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
  if (sent < 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::vector<ofxOscMessage> got = take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].getAddress(), "/six");
  EXPECT_EQ(got[0].getRemoteIp(), "::1");
}

struct Malformed {
  const char* name;
  Bytes datagram;
};

class MalformedTest : public ReceiverTest, public testing::WithParamInterface<Malformed> {};

// The capture covers both sends and the take, so the bad datagram's warning is in the log. It must
// be the only line and begin with "[warning] ". The next message must arrive with nothing else
// queued, so no part of a bad datagram is delivered.
TEST_P(MalformedTest, IsDroppedWithOneWarningAndTheNextMessageArrives) {
  UdpPeer controller;
  testing::internal::CaptureStderr();
  controller.sendTo(port, GetParam().datagram);
  controller.sendTo(port, intMessage("/next", 42));
  std::vector<ofxOscMessage> got = take(1);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].getAddress(), "/next");
  EXPECT_EQ(got[0].getArgAsInt32(0), 42);
  EXPECT_FALSE(receiver.hasWaitingMessages());
  EXPECT_EQ(log.rfind("[warning] ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

// kGood is built once, during static initialisation, from the support helpers.
const Bytes kGood = intMessage("/good", 1);

// Examples: sizeNotMultipleOfFour is kGood plus one byte. The empty bundle header is 16 bytes, so
// bundleElementSizeTooLarge20 is 20 bytes whose element claims 4 more that never come.
// bundleElementSizeOdd claims one byte less than kGood, which is not a multiple of four. In
// goodThenBadElement the valid /good must not be delivered either, since only /next may arrive.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MalformedTest,
    testing::Values(
        Malformed{"empty", {}}, Malformed{"garbage", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        Malformed{"zeros20", Bytes(20, 0)}, Malformed{"ones20", Bytes(20, 0xff)},
        Malformed{"sizeNotMultipleOfFour", cat({kGood, Bytes{0}})},
        Malformed{"addressNotTerminated", Bytes{'/', 'a', 'b', 'c'}},
        Malformed{"addressWithoutSlash", intMessage("abc", 1)}, Malformed{"noTypeTags", oscString("/a")},
        Malformed{"noTypeTagsButData", cat({oscString("/a"), be32(1)})},
        Malformed{"unknownTypeTag", oscMessage("/a", ",q", be32(1))}, Malformed{"truncatedInt", oscMessage("/a", ",i")},
        Malformed{"truncatedSecondInt", oscMessage("/a", ",ii", be32(1))},
        Malformed{"trailingBytes20", oscMessage("/a", ",i", cat({be32(1), be32(2), be32(3)}))},
        Malformed{"stringNotTerminated", oscMessage("/a", ",s", Bytes{'a', 'b', 'c', 'd'})},
        Malformed{"blobLongerThanData", oscMessage("/a", ",b", cat({be32(1000), be32(0)}))},
        Malformed{"blobNegativeSize", oscMessage("/a", ",b", cat({be32(0xffffffff), be32(0)}))},
        Malformed{"bundleHeaderTruncated", cat({oscString("#bundle"), be32(0)})},
        Malformed{"bundleElementSizeTruncated", cat({oscBundle({}), Bytes{0, 0}, Bytes{0, 0}}) /* 20 bytes */},
        Malformed{"bundleElementSizeTooLarge20", cat({oscBundle({}), be32(4)})},
        Malformed{"bundleElementSizeHuge", cat({oscBundle({}), be32(0x7fffffff), kGood})},
        Malformed{"bundleElementSizeNegative", cat({oscBundle({}), be32(0xffffffff), kGood})},
        Malformed{"bundleElementSizeZero", cat({oscBundle({}), be32(0), kGood})},
        Malformed{"bundleElementSizeOdd", cat({oscBundle({}), be32(static_cast<uint32_t>(kGood.size() - 1)), kGood})},
        Malformed{"bundleElementTooShort", cat({oscBundle({}), be32(static_cast<uint32_t>(kGood.size() - 4)), kGood})},
        Malformed{"bundleElementGarbage", oscBundle({Bytes{'x', 'y', 'z', 0}})},
        Malformed{"goodThenBadElement", oscBundle({kGood, oscMessage("/a", ",i")})},
        Malformed{"badElementInNestedBundle", oscBundle({kGood, oscBundle({kGood, oscString("/nt")})})}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// Rewrites the last word (the int argument) before each send so the values run 0 to 99,999; all of
// them must be queued before any is taken, then read back in order.
TEST_F(ReceiverTest, BurstOfSmallMessagesArrivesCompleteAndInOrder) {
  const int count = 100000;
  UdpPeer controller;
  Bytes datagram = intMessage("/burst", 0);
  for (int i = 0; i < count; ++i) {
    Bytes value = be32(static_cast<uint32_t>(i));
    std::copy(value.begin(), value.end(), datagram.end() - 4);
    controller.sendTo(port, datagram);
  }
  // Nothing is taken off the queue until every message is there.
  EXPECT_TRUE(waitFor([&] { return receiver.getNumWaitingMessages() >= count; }, std::chrono::seconds(60)))
      << receiver.getNumWaitingMessages() << " of " << count << " arrived";
  std::vector<ofxOscMessage> got = take(count);
  ASSERT_EQ(got.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ASSERT_EQ(got[i].getArgAsInt32(0), i);
}

// The second field of /proc/self/statm is resident pages, turned into bytes with the page size.
long residentBytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The kernel's drop count for the UDP socket on `port` (the last column of /proc/net/udp6).
long kernelDrops(int port) {
  // The first line of each table is a header. Each row's local address ends in ":PORT" in hex,
  // parsed with base 16. IPv6 rows are searched first, and -1 means no row matched.
  for (const char* table : {"/proc/net/udp6", "/proc/net/udp"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local;
      row >> slot >> local;
      if (std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16) != port) continue;
      std::string field, last;
      while (row >> field) last = field;
      // The last whitespace-separated field of the matching row is taken as the drop count.
      return std::stol(last);
    }
  }
  return -1;
}

// A controller floods messages of 13,000 int arguments (65 KB each, over 1 MB each once
// parsed) at a receiver whose queue nobody takes: memory stays at the bound, the kernel drops
// the rest and the count is said, what is kept arrives in order, and once taken the memory
// goes back and the next message arrives.
TEST(ReceiverFloodTest, IsHeldAtTheBoundDroppedByTheKernelSaidAndRecoveredFrom) {
  ofSetLogLevel(OF_LOG_WARNING);
  ofxOscReceiver receiver;
  ASSERT_TRUE(receiver.setup(0));
  int port = receiver.getPort();
  [[maybe_unused]] long before = residentBytes();
  UdpPeer controller;
  Bytes args;
  // 13,000 be32(1) words. The tag string is "," plus 13,001 i's, since the first int is a sequence
  // number placed before them.
  for (int i = 0; i < 13000; ++i) cat({args, be32(1)}).swap(args);
  Bytes datagram = oscMessage("/flood", "," + std::string(13001, 'i'), cat({be32(0), args}));
  const int sent = 3000;  // 195 MB on the wire, about 3.6 GB if it were all parsed
  testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < sent; ++i) {
    Bytes number = be32(static_cast<uint32_t>(i));
    // The sequence number is the word just before the 13,000 ones, so it sits args.size() + 4
    // bytes from the end.
    std::copy(number.begin(), number.end(), datagram.begin() + static_cast<long>(datagram.size() - args.size() - 4));
    controller.sendTo(port, datagram);
  }
  // Until the warning of the second in which the drops happened is out and the receiver holds
  // no more than it did a moment ago.
  long peak = 0;
  int waiting = -1;
  auto steady = start;
  // Records peak resident memory on every poll. Ends once 2.5 s have passed since sending began
  // and the queue count has not changed for 500 ms, which lets the once-a-second drop warning
  // appear.
  waitFor(
      [&] {
        peak = std::max(peak, residentBytes());
        auto now = std::chrono::steady_clock::now();
        int count = receiver.getNumWaitingMessages();
        if (count != waiting) steady = now;
        waiting = count;
        return now - start > std::chrono::milliseconds(2500) && now - steady > std::chrono::milliseconds(500);
      },
      std::chrono::seconds(60));
  std::string log = testing::internal::GetCapturedStderr();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long dropped = kernelDrops(port);
  ASSERT_GT(dropped, 0);
  (void)peak;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator keeps freed memory in quarantine
  // The receiver may hold at most 450 MB above the starting resident size while flooded.
  EXPECT_LT(peak - before, 450L << 20) << "held " << (peak - before) / (1 << 20) << " MB";
#endif

  // Each warning's count may have thousands separators, removed before summing ("1,234" becomes
  // 1234). The sum must equal the kernel's own drop count, with at most one line per elapsed
  // second plus one.
  std::regex line(R"(\[warning\] OSC input overloaded: ([0-9,]+) datagrams dropped in the last second)");
  long said = 0;
  int lines = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it, ++lines) {
    std::string count = (*it)[1];
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    said += std::stol(count);
  }
  EXPECT_EQ(said, dropped) << log;
  EXPECT_LE(lines, static_cast<int>(seconds) + 1) << log;

  // Everything kept arrives, in the order sent; nothing is lost past the kernel.
  int taken = 0, last = -1;
  bool ordered = true;
  ofxOscMessage m;
  // Drains the queue, requiring sequence numbers to rise strictly; together with the kernel drops
  // they must account for every datagram sent.
  waitFor(
      [&] {
        while (receiver.getNextMessage(&m)) {
          ordered = ordered && m.getArgAsInt32(0) > last;
          last = m.getArgAsInt32(0);
          ++taken;
        }
        return taken + dropped >= sent;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(ordered);
  EXPECT_EQ(taken + dropped, sent);
  EXPECT_FALSE(receiver.hasWaitingMessages());  // gives the memory back
#ifndef __SANITIZE_ADDRESS__
  // After draining, resident memory must come back to within 50 MB of the start.
  EXPECT_LT(residentBytes() - before, 50L << 20);
#endif
  // A fresh message must still get through after the flood.
  controller.sendTo(port, intMessage("/after", 1));
  ASSERT_TRUE(waitFor([&] { return receiver.getNextMessage(&m); }));
  EXPECT_EQ(m.getAddress(), "/after");
}

// The port already held by holder, -1 and 65536 (outside 0 to 65535) must each fail with exactly
// one line beginning "[error] " and leave nothing queued.
TEST(ReceiverSetupTest, PortInUseOrInvalidFailsWithOneErrorLine) {
  ofSetLogLevel(OF_LOG_WARNING);
  ofxOscReceiver holder;
  ASSERT_TRUE(holder.setup(0));
  for (int port : {holder.getPort(), -1, 65536}) {
    SCOPED_TRACE(port);
    ofxOscReceiver receiver;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(receiver.setup(port));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[error] ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_FALSE(receiver.hasWaitingMessages());
  }
}

// Takes CAP_NET_ADMIN out of the calling thread's effective set for its lifetime, so that the
// receive buffer cannot be forced past the system's limit (capabilities are per thread).
class WithoutNetAdmin {
 public:
  // Version 3 of capget fills two data words; CAP_NET_ADMIN is below 32, so it lives in data[0].
  // If capget fails nothing changes; the destructor restores the saved bits only when capset
  // succeeded.
  WithoutNetAdmin() {
    if (syscall(SYS_capget, &header, data) != 0) return;
    saved = data[0].effective;
    data[0].effective &= ~(1u << CAP_NET_ADMIN);
    changed = syscall(SYS_capset, &header, data) == 0;
  }
  ~WithoutNetAdmin() {
    if (!changed) return;
    data[0].effective = saved;
    syscall(SYS_capset, &header, data);
  }

 private:
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  uint32_t saved = 0;
  bool changed = false;
};

// Skips when rmem_max is unreadable or already allows 8 MiB, since no warning would appear then.
// Otherwise the warning must name the limit, e.g. a limit of 212992 must appear as " 212992
// bytes".
TEST(ReceiverSetupTest, ReceiveBufferBelowTheAskedSizeGivesOneWarningNamingTheSizeObtained) {
  long limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  if (limit <= 0 || limit >= 8L * 1024 * 1024) GTEST_SKIP() << "net.core.rmem_max is " << limit;
  ofSetLogLevel(OF_LOG_WARNING);
  ofxOscReceiver receiver;
  std::string log;
  {
    // The block ends right after setup, so the capability is back before the receiver is used.
    WithoutNetAdmin unprivileged;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(receiver.setup(0));
    log = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(log.rfind("[warning] ", 0), 0u) << log;
  EXPECT_NE(log.find(" " + std::to_string(limit) + " bytes"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  // Still a working receiver.
  UdpPeer controller;
  controller.sendTo(receiver.getPort(), intMessage("/after", 7));
  ofxOscMessage m;
  ASSERT_TRUE(waitFor([&] { return receiver.getNextMessage(&m); }));
  EXPECT_EQ(m.getAddress(), "/after");
}

// A throwaway socket tries SO_RCVBUFFORCE to see whether this process can exceed rmem_max. If it
// cannot and the limit is below 8 MiB, the full size is unreachable and the test skips; otherwise
// setup must print nothing at all.
TEST(ReceiverSetupTest, ReceiveBufferAtTheAskedSizeGivesNoWarning) {
  long limit = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
  ofxOscReceiver probe;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int asked = 8 * 1024 * 1024;
  bool forced = setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0;
  close(fd);
  if (!forced && limit < asked) GTEST_SKIP() << "the receive buffer cannot reach its size here";
  ofSetLogLevel(OF_LOG_WARNING);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(probe.setup(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Destroying a receiver with 1000 queued messages must return. Destroying an idle one whose thread
// is blocked waiting must also return. Each destruction must free the port, since the next setup
// reuses it, and all of it must finish within 5 s.
TEST(ReceiverSetupTest, DestructionWithQueuedMessagesReturnsAndFreesThePort) {
  int port = 0;
  UdpPeer controller;
  auto started = std::chrono::steady_clock::now();
  {
    ofxOscReceiver receiver;
    ASSERT_TRUE(receiver.setup(0));
    port = receiver.getPort();
    for (int i = 0; i < 1000; ++i) controller.sendTo(port, intMessage("/queued", i));
    ASSERT_TRUE(waitFor([&] { return receiver.hasWaitingMessages(); }));
  }
  {
    ofxOscReceiver idle;  // its thread is blocked waiting for a datagram
    ASSERT_TRUE(idle.setup(port));
  }
  ofxOscReceiver again;
  EXPECT_TRUE(again.setup(port));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
