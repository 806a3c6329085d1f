#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "oscPacket.h"

namespace {

// The default receive buffer holds only a few hundred small datagrams. Each datagram is charged
// at about 800 bytes however small it is, so this holds a burst of some 80,000 messages even
// when the listener does not run at all meanwhile.
const int kReceiveBufferBytes = 64 * 1024 * 1024;
const size_t kMaxDatagram = 65536;
const int kSlots = 32;                // datagrams taken from the socket per system call
const size_t kHandOver = 256;         // parsed messages appended to the queue under one lock
const size_t kBatchDatagrams = 1024;  // datagrams the reader hands over at most at once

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
  error = std::strerror(errno);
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
struct ofxOscReceiver::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};  // written to stop the reader out of its poll
  int ready = -1;          // eventfd: batches wait for the parser, or the parser is to stop
  int port = 0;
  std::thread reader;
  std::thread parser;
  std::atomic<bool> stopping{false};

  struct Datagram {
    size_t offset;
    size_t size;  // as sent; larger than kMaxDatagram when it did not fit
    sockaddr_storage from;
  };
  struct Batch {
    std::vector<char> bytes;
    std::vector<Datagram> list;
    Batch* next = nullptr;
  };

  // Both lists are pushed one batch at a time and emptied whole, so neither side ever waits.
  std::atomic<Batch*> filled{nullptr};   // reader to parser, newest first
  std::atomic<Batch*> emptied{nullptr};  // parser to reader

  // Parser to main thread.
  std::mutex mutex;
  std::deque<ofxOscMessage> queue;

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
      reader.join();
      parser.join();
    }
    for (int* f : {&fd, &wake[0], &wake[1], &ready}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
    port = 0;
    release(filled.exchange(nullptr));
    release(emptied.exchange(nullptr));
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
  }

  void read() {
    std::vector<char> scratch(kSlots * kMaxDatagram);
    mmsghdr headers[kSlots];
    iovec vectors[kSlots];
    sockaddr_storage senders[kSlots];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    Batch* spare = nullptr;  // emptied batches taken back, ready for reuse
    Batch* current = nullptr;
    auto publish = [&] {
      if (!current || current->list.empty()) return;
      push(filled, current);
      current = nullptr;
      notify(ready);
    };
    while (!stopping) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ofLog(OF_LOG_ERROR, "ofxOscReceiver: poll failed (%s), no longer listening", std::strerror(errno));
        break;
      }
      while (!stopping) {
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
        if (!current) {
          if (!spare) spare = emptied.exchange(nullptr, std::memory_order_acquire);
          if (spare) {
            current = spare;
            spare = spare->next;
          } else {
            current = new Batch;
          }
          current->next = nullptr;
        }
        for (int k = 0; k < n; ++k) {
          size_t size = headers[k].msg_len;
          size_t kept = std::min(size, kMaxDatagram);
          size_t offset = current->bytes.size();
          current->bytes.insert(current->bytes.end(), scratch.data() + k * kMaxDatagram,
                                scratch.data() + k * kMaxDatagram + kept);
          current->list.push_back({offset, size, senders[k]});
        }
        if (current->list.size() >= kBatchDatagrams) publish();
      }
      publish();
    }
    release(current);
    release(spare);
  }

  void parse() {
    std::vector<ofxOscMessage> messages;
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
        parseBatch(*batch, messages);
        batch->bytes.clear();
        batch->list.clear();
        push(emptied, batch);
      }
      handOver(messages);
    }
  }

  void parseBatch(const Batch& batch, std::vector<ofxOscMessage>& messages) {
    for (const Datagram& d : batch.list) {
      std::string host;
      int remotePort = 0;
      describe(d.from, host, remotePort);
      size_t first = messages.size();
      std::string error;
      if (d.size > kMaxDatagram) {
        error = "larger than " + std::to_string(kMaxDatagram) + " bytes";
      } else if (oscDecodePacket(batch.bytes.data() + d.offset, d.size, messages, error)) {
        for (size_t i = first; i < messages.size(); ++i) messages[i].setRemoteEndpoint(host, remotePort);
        if (messages.size() >= kHandOver) handOver(messages);
        continue;
      }
      ofLog(OF_LOG_WARNING, "ofxOscReceiver: dropped a datagram of %zu bytes from %s:%d that is not OSC (%s)", d.size,
            host.c_str(), remotePort, error.c_str());
    }
  }

  void handOver(std::vector<ofxOscMessage>& messages) {
    if (messages.empty()) return;
    std::lock_guard<std::mutex> lock(mutex);
    for (ofxOscMessage& message : messages) queue.push_back(std::move(message));
    messages.clear();
  }
};

ofxOscReceiver::ofxOscReceiver() : impl(new Impl) {}
ofxOscReceiver::~ofxOscReceiver() = default;

bool ofxOscReceiver::setup(int listenPort) {
  impl->stop();
  if (listenPort < 0 || listenPort > 65535) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: not a valid port number", listenPort);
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
  if (impl->ready < 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: %s", listenPort, std::strerror(errno));
    impl->stop();
    return false;
  }
  // Past the system's limit only with the privilege to force it.
  int asked = kReceiveBufferBytes;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  // The kernel reports twice the size set, the other half being its own bookkeeping.
  int obtained = granted / 2;
  if (obtained < asked) {
    ofLog(OF_LOG_WARNING,
          "ofxOscReceiver: UDP receive buffer is %d bytes, not the %d asked for (the system's limit is "
          "net.core.rmem_max); a long burst of messages may be lost",
          obtained, asked);
  }
  impl->port = boundPort(fd);
  ofLog(OF_LOG_VERBOSE, "ofxOscReceiver: listening on UDP port %d", impl->port);
  impl->start();
  return true;
}

int ofxOscReceiver::getPort() const { return impl->port; }

bool ofxOscReceiver::hasWaitingMessages() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return !impl->queue.empty();
}

int ofxOscReceiver::getNumWaitingMessages() {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return static_cast<int>(impl->queue.size());
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  if (impl->queue.empty()) return false;
  if (message) *message = std::move(impl->queue.front());
  impl->queue.pop_front();
  return true;
}
