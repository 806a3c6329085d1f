#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "oscPacket.h"

namespace {

// The default receive buffer holds only a few hundred small datagrams. The kernel charges each
// small datagram at about 830 bytes on loopback against twice the size asked for, so 8 MB holds
// some 20,000 small messages while the reader does not run. It is no larger because all of it
// must be handled before anything sent after it: 16 MB of large bundles (some 580,000 messages)
// take the server about a second.
const int kReceiveBufferBytes = 8 * 1024 * 1024;
const size_t kMaxDatagram = 65536;
const int kSlots = 32;                      // datagrams taken from the socket per system call
const size_t kHandOver = 256;               // parsed messages appended to the queue under one lock
const size_t kHandOverBytes = 1024 * 1024;  // or as many as take this much memory
const size_t kBatchDatagrams = 1024;        // datagrams the reader hands over at most at once
const size_t kBatchBytes = 256 * 1024;

// What the server holds of received OSC that the frame loop has not taken yet: messages read
// (parsed or not) and their memory. At a bound the reader stops taking datagrams, and they wait
// in the kernel's buffer, which drops what does not fit and counts it. A burst of a million
// small messages fits whole however far the parser or the frame loop falls behind (a million
// "/player/x" take about 64 MB unparsed, 300 MB parsed).
const size_t kMaxHeldMessages = 1000000;
const size_t kMaxUnparsedBytes = 64 * 1024 * 1024;  // datagrams read but not yet parsed
const size_t kMaxQueuedBytes = 384 * 1024 * 1024;   // parsed messages, as allocated (the parser waits)
// After the queue held this much, its freed memory is given back to the system once it is empty.
const size_t kTrimAfterBytes = 8 * 1024 * 1024;

const size_t kSpareBatches = 4;
const size_t kSpareBatchBytes = 1024 * 1024;

// The messages in a datagram, without parsing it: a bundle's elements, nested ones counted
// through; whatever is not a well-formed bundle counts as one.
size_t countMessages(const unsigned char* data, size_t size, int depth = 0) {
  if (size < 16 || std::memcmp(data, "#bundle", 8) != 0 || depth > 32) return 1;
  size_t count = 0;
  for (size_t at = 16; at + 4 <= size;) {
    size_t element =
        (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) | (size_t{data[at + 2]} << 8) | data[at + 3];
    if (element > size - at - 4) break;
    count += countMessages(data + at + 4, element, depth + 1);
    at += 4 + element;
  }
  return std::max<size_t>(count, 1);
}

// Heap bytes of a string beyond the object itself (none while it fits in place).
size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 + 16 : 0; }

// The memory a queued message takes, as far as the allocator is concerned.
size_t footprint(const ofxOscMessage& m) {
  const std::vector<ofxOscMessage::Arg>& args = m.getArgs();
  size_t bytes = sizeof(ofxOscMessage) + sizeof(size_t) + heapBytes(m.getAddress()) + heapBytes(m.getRemoteIp());
  if (args.capacity() > 0) bytes += args.capacity() * sizeof(ofxOscMessage::Arg) + 16;
  for (const ofxOscMessage::Arg& arg : args) {
    bytes += heapBytes(arg.s);
    if (arg.blob.capacity() > 0) bytes += arg.blob.capacity() + 16;
  }
  return bytes;
}

// 12345 as "12,345".
std::string withSeparators(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The kernel's count of datagrams this socket has dropped since it was made.
uint32_t kernelDrops(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(uint32_t)) {
    return 0;
  }
  return info[SK_MEMINFO_DROPS];
}

// Sets the socket's receive buffer, past the system's limit where the process may; returns the
// size obtained (the kernel reports twice the size set, the other half being its bookkeeping).
int setReceiveBuffer(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  return granted / 2;
}

void describe(const sockaddr_storage& from, std::string& host, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  host.clear();
  port = 0;
  if (from.ss_family == AF_INET) {
    const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(from);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (from.ss_family == AF_INET6) {
    const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(from);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    }
    port = ntohs(a.sin6_port);
  }
  host = text;
}

// A socket on all interfaces, IPv6 and IPv4 both where the machine has IPv6.
int bindUdp(int port, std::string& error) {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    int failure = errno;
    error = std::strerror(failure);
    if (failure == EADDRINUSE) error += " (another program holds it)";
    ::close(fd);
    if (failure != EADDRNOTAVAIL && failure != EAFNOSUPPORT) return -1;
  }
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  int failure = errno;
  error = std::strerror(failure);
  if (failure == EADDRINUSE) error += " (another program holds it)";
  ::close(fd);
  return -1;
}

int boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  std::string host;
  int port = 0;
  describe(address, host, port);
  return port;
}

}  // namespace

// Two threads: the reader only moves datagrams out of the kernel's buffer, so that a burst
// is not lost while messages are being parsed; the parser turns them into messages and
// appends those to the queue. The reader waits on nothing but the socket: it hands batches
// of datagrams over through a lock-free list and an eventfd, and takes emptied batches back
// the same way.
//
// What is held is bounded. The reader counts the messages of each datagram it takes and stops
// taking while a million messages (parsed or not) or 64 MB of unparsed datagrams wait; it
// waits on `resume`, which the parser writes as it empties batches and the frame loop once it
// has taken half. A queue of 384 MB makes the parser wait (on `room`) until the frame loop has
// taken half of it. Datagrams then wait in the socket's buffer, and the kernel drops what does
// not fit; its count of drops is said once a second while it grows.
struct ofxOscReceiver::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};  // written to stop the reader out of its poll
  int ready = -1;          // eventfd: batches wait for the parser, or the parser is to stop
  int resume = -1;         // eventfd: the parser has made room for the stalled reader
  int port = 0;
  int fullBuffer = 0;  // the socket's receive buffer as obtained at set-up
  std::thread reader;
  std::thread parser;
  std::atomic<bool> stopping{false};

  struct Datagram {
    uint32_t offset;
    uint32_t size;      // as sent; larger than kMaxDatagram when it did not fit
    uint32_t messages;  // as counted by the reader
    sockaddr_in6 from;  // or a sockaddr_in
  };
  struct Batch {
    std::vector<char> bytes;
    std::vector<Datagram> list;
    Batch* next = nullptr;
  };

  // Both lists are pushed one batch at a time and emptied whole, so neither side ever waits.
  std::atomic<Batch*> filled{nullptr};   // reader to parser, newest first
  std::atomic<Batch*> emptied{nullptr};  // parser to reader

  // Read by the reader and not yet parsed; the reader adds, the parser takes away.
  std::atomic<size_t> unparsedBytes{0};
  std::atomic<size_t> unparsedMessages{0};
  std::atomic<size_t> queuedMessages{0};
  std::atomic<bool> readerStalled{false};

  // Parser to main thread. The parser waits on `room` while the queue is at its bound.
  struct Queued {
    ofxOscMessage message;
    size_t bytes;
  };
  std::mutex mutex;
  std::condition_variable room;
  std::deque<Queued> queue;
  size_t queuedBytes = 0;
  size_t peakBytes = 0;  // the most the queue held since memory was last given back
  std::chrono::steady_clock::time_point lastTrim;
  bool parserWaits = false;

  ~Impl() { stop(); }

  static void push(std::atomic<Batch*>& list, Batch* batch) {
    batch->next = list.load(std::memory_order_relaxed);
    while (!list.compare_exchange_weak(batch->next, batch, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }

  static void release(Batch* batch) {
    while (batch) {
      Batch* next = batch->next;
      delete batch;
      batch = next;
    }
  }

  void start() {
    stopping = false;
    reader = std::thread([this] { read(); });
    parser = std::thread([this] { parse(); });
  }

  void notify(int target) {
    uint64_t one = 1;
    while (::write(target, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void stop() {
    if (reader.joinable()) {
      stopping = true;
      char byte = 0;
      while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
      notify(ready);
      {
        std::lock_guard<std::mutex> lock(mutex);
        room.notify_all();
      }
      reader.join();
      parser.join();
    }
    for (int* f : {&fd, &wake[0], &wake[1], &ready, &resume}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
    port = 0;
    release(filled.exchange(nullptr));
    release(emptied.exchange(nullptr));
    unparsedBytes = 0;
    unparsedMessages = 0;
    queuedMessages = 0;
    readerStalled = false;
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
    queuedBytes = 0;
    peakBytes = 0;
    parserWaits = false;
  }

  bool readerFull() const {
    return unparsedBytes.load() >= kMaxUnparsedBytes ||
           unparsedMessages.load() + queuedMessages.load() >= kMaxHeldMessages;
  }

  // Says once a second, while the kernel drops datagrams, how many it dropped.
  struct DropReport {
    using Clock = std::chrono::steady_clock;
    uint32_t last = 0;
    Clock::time_point since = Clock::now();
    bool dropping = false;

    void sample(int fd, Clock::time_point now) {
      uint32_t drops = kernelDrops(fd);
      uint32_t dropped = drops - last;  // the kernel's counter wraps like this one
      if (dropped > 0) {
        double seconds = std::chrono::duration<double>(now - since).count();
        if (seconds < 1.5) {
          ofLog(OF_LOG_WARNING, "OSC input overloaded: %s datagrams dropped in the last second",
                withSeparators(dropped).c_str());
        } else {
          ofLog(OF_LOG_WARNING, "OSC input overloaded: %s datagrams dropped in the last %.0f seconds",
                withSeparators(dropped).c_str(), seconds);
        }
      }
      dropping = dropped > 0;
      last = drops;
      since = now;
    }
    bool due(Clock::time_point now) const { return now - since >= std::chrono::seconds(1); }
    int msUntilDue(Clock::time_point now) const {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + std::chrono::seconds(1) - now);
      return static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1;
    }
  };

  void read() {
    // The reader does little but must run whenever datagrams come, also on a machine busy with
    // other work: a lag longer than the socket's buffer loses datagrams. Raising its priority
    // needs the privilege to; without it the reader runs at the process's own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    std::vector<char> scratch(kSlots * kMaxDatagram);
    mmsghdr headers[kSlots];
    iovec vectors[kSlots];
    sockaddr_storage senders[kSlots];
    Batch* spare = nullptr;  // emptied batches taken back, ready for reuse
    size_t spares = 0;
    Batch* current = nullptr;
    DropReport drops;
    drops.last = kernelDrops(fd);
    auto publish = [&] {
      if (!current || current->list.empty()) return;
      push(filled, current);
      current = nullptr;
      notify(ready);
    };
    auto takeBatch = [&] {
      if (!spare) {
        spare = emptied.exchange(nullptr, std::memory_order_acquire);
        spares = 0;
        for (Batch* b = spare; b; b = b->next) ++spares;
      }
      if (spare) {
        current = spare;
        spare = spare->next;
        --spares;
      } else {
        current = new Batch;
      }
      current->next = nullptr;
      // Beyond a few, emptied batches are given back rather than kept.
      while (spares > kSpareBatches) {
        Batch* extra = spare;
        spare = spare->next;
        delete extra;
        --spares;
      }
    };
    bool busy = false;  // datagrams were taken, or the reader stopped, since the last sample
    auto sampleDrops = [&] {
      auto now = DropReport::Clock::now();
      if (!drops.due(now)) return;
      drops.sample(fd, now);
      busy = false;
    };
    while (!stopping) {
      bool full = readerFull();
      if (full) {
        publish();
        readerStalled = true;
        full = readerFull();  // the parser may have made room meanwhile
        if (!full) readerStalled = false;
      }
      pollfd fds[3] = {{fd, static_cast<short>(full ? 0 : POLLIN), 0}, {wake[0], POLLIN, 0}, {resume, POLLIN, 0}};
      auto now = DropReport::Clock::now();
      // Drops happen while datagrams come: one more sample follows the last of them.
      busy = busy || full;
      int timeout = (busy || drops.dropping) ? drops.msUntilDue(now) : -1;
      if (::poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        ofLog(OF_LOG_ERROR, "ofxOscReceiver: poll failed (%s), no longer listening", std::strerror(errno));
        break;
      }
      if (fds[2].revents & POLLIN) {
        uint64_t count = 0;
        while (::read(resume, &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      sampleDrops();
      if (full) continue;
      while (!stopping && !readerFull()) {
        for (int k = 0; k < kSlots; ++k) {
          vectors[k] = {scratch.data() + k * kMaxDatagram, kMaxDatagram};
          headers[k] = {};
          headers[k].msg_hdr.msg_iov = &vectors[k];
          headers[k].msg_hdr.msg_iovlen = 1;
          headers[k].msg_hdr.msg_name = &senders[k];
          headers[k].msg_hdr.msg_namelen = sizeof senders[k];
        }
        int n = ::recvmmsg(fd, headers, kSlots, MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (n <= 0) break;  // EAGAIN: hand over what was read, then back to waiting
        busy = true;
        if (!current) takeBatch();
        size_t added = 0, messages = 0;
        for (int k = 0; k < n; ++k) {
          size_t size = headers[k].msg_len;
          size_t kept = std::min(size, kMaxDatagram);
          const char* data = scratch.data() + k * kMaxDatagram;
          Datagram d{static_cast<uint32_t>(current->bytes.size()),
                     static_cast<uint32_t>(size),
                     static_cast<uint32_t>(countMessages(reinterpret_cast<const unsigned char*>(data), kept)),
                     {}};
          std::memcpy(&d.from, &senders[k], std::min<size_t>(headers[k].msg_hdr.msg_namelen, sizeof d.from));
          current->bytes.insert(current->bytes.end(), data, data + kept);
          current->list.push_back(d);
          added += kept + sizeof(Datagram);
          messages += d.messages;
        }
        unparsedBytes += added;
        unparsedMessages += messages;
        if (current->list.size() >= kBatchDatagrams || current->bytes.size() >= kBatchBytes) publish();
        sampleDrops();
      }
      publish();
    }
    release(current);
    release(spare);
  }

  void parse() {
    Parsed messages;
    for (;;) {
      uint64_t count = 0;
      if (::read(ready, &count, sizeof count) < 0 && errno != EINTR) {
        ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot wait for datagrams (%s), no longer listening",
              std::strerror(errno));
        return;
      }
      if (stopping) return;
      Batch* newestFirst = filled.exchange(nullptr, std::memory_order_acquire);
      Batch* oldestFirst = nullptr;
      while (newestFirst) {
        Batch* next = newestFirst->next;
        newestFirst->next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
      }
      while (oldestFirst) {
        Batch* batch = oldestFirst;
        oldestFirst = batch->next;
        if (!stopping) parseBatch(*batch, messages);
        unparsedBytes -= batch->bytes.size() + batch->list.size() * sizeof(Datagram);
        size_t counted = 0;
        for (const Datagram& d : batch->list) counted += d.messages;
        unparsedMessages -= counted;
        batch->list.clear();
        batch->bytes.clear();
        if (batch->bytes.capacity() > kSpareBatchBytes) std::vector<char>().swap(batch->bytes);
        push(emptied, batch);
        if (readerStalled.exchange(false)) notify(resume);
      }
      handOver(messages);
    }
  }

  // Parsed messages on their way to the queue, with their footprints.
  struct Parsed {
    std::vector<ofxOscMessage> messages;
    std::vector<size_t> sizes;
    size_t bytes = 0;
  };

  void parseBatch(const Batch& batch, Parsed& parsed) {
    std::vector<ofxOscMessage>& messages = parsed.messages;
    for (const Datagram& d : batch.list) {
      std::string host;
      int remotePort = 0;
      sockaddr_storage from{};
      std::memcpy(&from, &d.from, sizeof d.from);
      describe(from, host, remotePort);
      size_t first = messages.size();
      std::string error;
      if (d.size > kMaxDatagram) {
        error = "larger than " + std::to_string(kMaxDatagram) + " bytes";
      } else if (oscDecodePacket(batch.bytes.data() + d.offset, d.size, messages, error)) {
        for (size_t i = first; i < messages.size(); ++i) {
          messages[i].setRemoteEndpoint(host, remotePort);
          parsed.sizes.push_back(footprint(messages[i]));
          parsed.bytes += parsed.sizes.back();
        }
        if (messages.size() >= kHandOver || parsed.bytes >= kHandOverBytes) handOver(parsed);
        continue;
      }
      ofLog(OF_LOG_WARNING, "ofxOscReceiver: dropped a datagram of %zu bytes from %s:%d that is not OSC (%s)",
            static_cast<size_t>(d.size), host.c_str(), remotePort, error.c_str());
    }
  }

  // Appends the parsed messages to the queue, first waiting while the queue is at its bound.
  void handOver(Parsed& parsed) {
    if (parsed.messages.empty()) return;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping && queuedBytes >= kMaxQueuedBytes) {
      parserWaits = true;
      room.wait(lock);
    }
    for (size_t i = 0; i < parsed.messages.size(); ++i)
      queue.push_back({std::move(parsed.messages[i]), parsed.sizes[i]});
    queuedBytes += parsed.bytes;
    queuedMessages += parsed.messages.size();
    peakBytes = std::max(peakBytes, queuedBytes);
    lock.unlock();
    parsed.messages.clear();
    parsed.sizes.clear();
    parsed.bytes = 0;
    if (parsed.messages.capacity() > 4 * kHandOver) {
      std::vector<ofxOscMessage>().swap(parsed.messages);
      std::vector<size_t>().swap(parsed.sizes);
    }
  }
};

ofxOscReceiver::ofxOscReceiver() : impl(new Impl) {}
ofxOscReceiver::~ofxOscReceiver() = default;

bool ofxOscReceiver::setup(int listenPort) {
  impl->stop();
  if (listenPort < 0 || listenPort > 65535) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: not a valid port number (0 to 65535)",
          listenPort);
    return false;
  }
  std::string error;
  int fd = bindUdp(listenPort, error);
  if (fd < 0) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: %s", listenPort, error.c_str());
    return false;
  }
  impl->fd = fd;
  impl->ready = ::eventfd(0, EFD_CLOEXEC);
  impl->resume = ::eventfd(0, EFD_CLOEXEC);
  if (impl->ready < 0 || impl->resume < 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: %s", listenPort, std::strerror(errno));
    impl->stop();
    return false;
  }
  // Past the system's limit only with the privilege to force it.
  impl->fullBuffer = setReceiveBuffer(fd, kReceiveBufferBytes);
  if (impl->fullBuffer < kReceiveBufferBytes) {
    ofLog(OF_LOG_WARNING,
          "ofxOscReceiver: UDP receive buffer is %d bytes, not the %d asked for (the system's limit is "
          "net.core.rmem_max); a long burst of messages may be lost",
          impl->fullBuffer, kReceiveBufferBytes);
  }
  impl->port = boundPort(fd);
  ofLog(OF_LOG_VERBOSE, "ofxOscReceiver: listening on UDP port %d", impl->port);
  impl->start();
  return true;
}

int ofxOscReceiver::getPort() const { return impl->port; }

bool ofxOscReceiver::hasWaitingMessages() {
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->queue.empty()) return true;
    // The queue ran empty after holding much: the freed memory goes back to the system, at
    // most once a second while a flood goes on.
    auto now = std::chrono::steady_clock::now();
    if (impl->peakBytes < kTrimAfterBytes || now - impl->lastTrim < std::chrono::seconds(1)) return false;
    impl->peakBytes = 0;
    impl->lastTrim = now;
  }
  ::malloc_trim(0);
  return false;
}

int ofxOscReceiver::getNumWaitingMessages() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return static_cast<int>(impl->queue.size());
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->queue.empty()) return false;
  if (message) *message = std::move(impl->queue.front().message);
  impl->queuedBytes -= impl->queue.front().bytes;
  impl->queue.pop_front();
  size_t held = --impl->queuedMessages + impl->unparsedMessages.load();
  if (impl->parserWaits && impl->queuedBytes <= kMaxQueuedBytes / 2) {
    impl->parserWaits = false;
    impl->room.notify_one();
  }
  if (held <= kMaxHeldMessages / 2 && impl->readerStalled.exchange(false)) impl->notify(impl->resume);
  return true;
}
