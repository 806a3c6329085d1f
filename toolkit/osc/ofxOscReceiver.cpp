#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "oscPacket.h"

namespace {

// The default receive buffer holds only a few hundred small datagrams; a burst from a
// controller must not be lost while the listener is descheduled.
const int kReceiveBufferBytes = 4 * 1024 * 1024;
const size_t kMaxDatagram = 65536;
const int kSlots = 32;         // datagrams taken from the socket per system call
const size_t kHandOver = 256;  // parsed messages appended to the queue under one lock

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
// appends those to the queue.
struct ofxOscReceiver::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};  // written to stop the reader out of its poll
  int port = 0;
  std::thread reader;
  std::thread parser;
  std::atomic<bool> stopping{false};

  struct Datagram {
    size_t offset;
    size_t size;  // as sent; larger than kMaxDatagram when it did not fit
    sockaddr_storage from;
  };
  struct Datagrams {
    std::vector<char> bytes;
    std::vector<Datagram> list;
  };

  // Reader to parser.
  std::mutex rawMutex;
  std::condition_variable rawArrived;
  Datagrams pending;

  // Parser to main thread.
  std::mutex mutex;
  std::deque<ofxOscMessage> queue;

  ~Impl() { stop(); }

  void start() {
    stopping = false;
    reader = std::thread([this] { read(); });
    parser = std::thread([this] { parse(); });
  }

  void stop() {
    if (reader.joinable()) {
      {
        std::lock_guard<std::mutex> lock(rawMutex);
        stopping = true;
      }
      rawArrived.notify_all();
      char byte = 0;
      while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
      reader.join();
      parser.join();
    }
    for (int* f : {&fd, &wake[0], &wake[1]}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
    port = 0;
    pending = Datagrams();
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
  }

  void read() {
    std::vector<char> scratch(kSlots * kMaxDatagram);
    mmsghdr headers[kSlots];
    iovec vectors[kSlots];
    sockaddr_storage senders[kSlots];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ofLog(OF_LOG_ERROR, "ofxOscReceiver: poll failed (%s), no longer listening", std::strerror(errno));
        return;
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
        if (n <= 0) break;  // EAGAIN: back to waiting
        {
          std::lock_guard<std::mutex> lock(rawMutex);
          for (int k = 0; k < n; ++k) {
            size_t size = headers[k].msg_len;
            size_t kept = std::min(size, kMaxDatagram);
            size_t offset = pending.bytes.size();
            pending.bytes.insert(pending.bytes.end(), scratch.data() + k * kMaxDatagram,
                                 scratch.data() + k * kMaxDatagram + kept);
            pending.list.push_back({offset, size, senders[k]});
          }
        }
        rawArrived.notify_one();
      }
    }
  }

  void parse() {
    Datagrams work;
    std::vector<ofxOscMessage> messages;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(rawMutex);
        rawArrived.wait(lock, [this] { return stopping || !pending.list.empty(); });
        if (stopping) return;
        std::swap(work, pending);
      }
      for (const Datagram& d : work.list) {
        std::string host;
        int remotePort = 0;
        describe(d.from, host, remotePort);
        size_t first = messages.size();
        std::string error;
        if (d.size > kMaxDatagram) {
          error = "larger than " + std::to_string(kMaxDatagram) + " bytes";
        } else if (oscDecodePacket(work.bytes.data() + d.offset, d.size, messages, error)) {
          for (size_t i = first; i < messages.size(); ++i) messages[i].setRemoteEndpoint(host, remotePort);
          if (messages.size() >= kHandOver) handOver(messages);
          continue;
        }
        ofLog(OF_LOG_WARNING, "ofxOscReceiver: dropped a datagram of %zu bytes from %s:%d that is not OSC (%s)", d.size,
              host.c_str(), remotePort, error.c_str());
      }
      handOver(messages);
      work.bytes.clear();
      work.list.clear();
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
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) {
    ofLog(OF_LOG_ERROR, "ofxOscReceiver: cannot listen on UDP port %d: %s", listenPort, std::strerror(errno));
    ::close(fd);
    return false;
  }
  int asked = kReceiveBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  impl->fd = fd;
  impl->port = boundPort(fd);
  if (granted < kReceiveBufferBytes / 2) {
    ofLog(OF_LOG_NOTICE, "ofxOscReceiver: UDP receive buffer is only %d bytes; long bursts may be lost", granted);
  }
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
