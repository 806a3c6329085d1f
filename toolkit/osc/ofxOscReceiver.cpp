#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The default receive buffer holds only a few hundred small datagrams; a burst from a
// controller must not be lost while the listener is descheduled.
const int kReceiveBufferBytes = 4 * 1024 * 1024;
const size_t kMaxDatagram = 65536;
const int kBatch = 256;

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

struct ofxOscReceiver::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};  // written to stop the listener thread out of its poll
  int port = 0;
  std::thread listener;

  // Filled by the listener thread, emptied by the main thread.
  std::mutex mutex;
  std::deque<ofxOscMessage> queue;

  ~Impl() { stop(); }

  void stop() {
    if (listener.joinable()) {
      char byte = 0;
      while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
      listener.join();
    }
    for (int* f : {&fd, &wake[0], &wake[1]}) {
      if (*f >= 0) ::close(*f);
      *f = -1;
    }
    port = 0;
    std::lock_guard<std::mutex> lock(mutex);
    queue.clear();
  }

  void run() {
    std::vector<uint32_t> storage(kMaxDatagram / 4);  // 4-byte aligned for the parser
    char* buffer = reinterpret_cast<char*>(storage.data());
    std::vector<ofxOscMessage> batch;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ofLog(OF_LOG_ERROR, "ofxOscReceiver: poll failed (%s), no longer listening", std::strerror(errno));
        return;
      }
      if (fds[1].revents) return;
      // Drain what has arrived, then hand it over under one lock.
      for (int n = 0; n < kBatch; ++n) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t size = ::recvfrom(fd, buffer, kMaxDatagram, MSG_DONTWAIT | MSG_TRUNC,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 0) {
          if (errno == EINTR) continue;
          break;  // EAGAIN: nothing more waits
        }
        std::string host;
        int remotePort = 0;
        describe(from, host, remotePort);
        size_t first = batch.size();
        std::string error;
        if (static_cast<size_t>(size) > kMaxDatagram) {
          error = "larger than " + std::to_string(kMaxDatagram) + " bytes";
        } else if (oscDecodePacket(buffer, static_cast<size_t>(size), batch, error)) {
          for (size_t i = first; i < batch.size(); ++i) batch[i].setRemoteEndpoint(host, remotePort);
          continue;
        }
        ofLog(OF_LOG_WARNING, "ofxOscReceiver: dropped a datagram of %zd bytes from %s:%d that is not OSC (%s)", size,
              host.c_str(), remotePort, error.c_str());
      }
      if (!batch.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        for (ofxOscMessage& message : batch) queue.push_back(std::move(message));
        batch.clear();
      }
    }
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
  Impl* listening = impl.get();
  impl->listener = std::thread([listening] { listening->run(); });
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
