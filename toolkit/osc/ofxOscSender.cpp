/*
 * Resolves a host once, opens an unconnected UDP socket for it, and serialises each outgoing
 * message or bundle through oscAppendBundle into one datagram. setup must succeed before any send
 * does anything, because the descriptor stays -1 and both send methods return at once. A new setup
 * closes the previous socket first, so a failed re-setup leaves the sender silent.
 */
#include "ofxOscSender.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ofLog.h"
#include "oscPacket.h"

struct ofxOscSender::Impl {
  int fd = -1;
  // The resolved address is copied here so it outlives freeaddrinfo; sockaddr_storage holds an
  // IPv4 or an IPv6 address.
  sockaddr_storage destination{};
  socklen_t destinationLength = 0;

  ~Impl() { close(); }

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The socket stays unconnected: a connected UDP socket reports the ICMP "port unreachable"
  // of an earlier send as an error on a later one, and nobody listening is normal here.
  void send(const std::vector<char>& datagram) {
    if (fd < 0) return;
    ssize_t sent;
    // Retries only when a signal interrupts sendto; any other failure is dropped without a report.
    do {
      sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                      destinationLength);
    } while (sent < 0 && errno == EINTR);
  }
};

ofxOscSender::ofxOscSender() : impl(new Impl) {}
ofxOscSender::~ofxOscSender() = default;

bool ofxOscSender::setup(const std::string& hostname, int port) {
  // Closing before validating means a failed setup leaves no earlier destination in use.
  impl->close();
  if (port < 1 || port > 65535) {
    ofLog(OF_LOG_ERROR, "ofxOscSender: cannot send to %s port %d: not a valid UDP port; messages will be dropped",
          hostname.c_str(), port);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(hostname.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0 || !found) {
    ofLog(OF_LOG_ERROR, "ofxOscSender: cannot resolve host \"%s\" (%s); messages will be dropped", hostname.c_str(),
          gai_strerror(status));
    return false;
  }
  // IPv4 first: most controllers listen on IPv4 only, and "localhost" may list ::1 first.
  const addrinfo* chosen = found;
  // Falls back to the resolver's first entry when no IPv4 address is listed.
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  }
  int fd = ::socket(chosen->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ofLog(OF_LOG_ERROR, "ofxOscSender: cannot open a UDP socket for %s port %d (%s); messages will be dropped",
          hostname.c_str(), port, std::strerror(errno));
    ::freeaddrinfo(found);
    return false;
  }
  // Copied before freeaddrinfo releases the list that ai_addr points into.
  std::memcpy(&impl->destination, chosen->ai_addr, chosen->ai_addrlen);
  impl->destinationLength = chosen->ai_addrlen;
  impl->fd = fd;
  ::freeaddrinfo(found);
  return true;
}

void ofxOscSender::sendMessage(const ofxOscMessage& message) {
  if (impl->fd < 0) return;
  ofxOscBundle bundle;
  // A lone message still travels inside a bundle with the immediate time tag.
  bundle.addMessage(message);
  sendBundle(bundle);
}

void ofxOscSender::sendBundle(const ofxOscBundle& bundle) {
  if (impl->fd < 0) return;
  std::vector<char> datagram;
  oscAppendBundle(datagram, bundle);
  impl->send(datagram);
}
