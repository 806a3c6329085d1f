/*
 * Implements the test peer as an IPv4 UDP socket bound to loopback, along with byte builders for
 * hand-made OSC datagrams. The constructor binds, enlarges the receive buffer and reads back the
 * port actually bound. receive waits with poll and then reads one datagram. oscString, be32 and
 * cat are the pieces that oscMessage and oscBundle join into addresses, type tags and
 * size-prefixed bundle elements.
 */
#include "udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

UdpPeer::UdpPeer(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // fd_ is tested first, so bind never runs on a failed socket. A constructed UdpPeer is therefore
  // always bound.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a UDP test socket");
  }
  // A 4 MiB receive buffer leaves room for many datagrams sent before any receive, such as a
  // 50-send burst. The kernel may cap the size.
  int size = 4 * 1024 * 1024;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Reads the bound address back, so with port 0 port_ holds the port the kernel picked instead of
  // 0.
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() { ::close(fd_); }

void UdpPeer::sendTo(int port, const Bytes& datagram) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> UdpPeer::receive(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  // poll returns 0 on timeout and a negative value on error. Both give nullopt, and the timeout is
  // passed in whole milliseconds.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  // 65536 bytes exceeds the largest UDP payload, so one recv never truncates a datagram.
  Bytes buffer(65536);
  ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (size < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(size));
  return buffer;
}

// Checks done every millisecond. Past the deadline it checks once more, so a condition that came
// true during the last sleep still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The terminator is always added, so a string never ends without one: "abcd" gives 8 bytes, "abc"
// gives 4, and "" gives 4.
Bytes oscString(const std::string& s) {
  Bytes out(s.begin(), s.end());
  out.push_back(0);
  while (out.size() % 4) out.push_back(0);
  return out;
}

// Most significant byte first, so 3 becomes 00 00 00 03 and 0xfffffffe becomes ff ff ff fe.
Bytes be32(uint32_t value) {
  return {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
          static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes oscMessage(const std::string& address, const std::string& typeTags, const Bytes& argumentBytes) {
  return cat({oscString(address), oscString(typeTags), argumentBytes});
}

// The 64-bit time tag splits into its high and low 32 bits. The default 1 gives 0 then 1, the
// pattern the sender test checks in the header.
Bytes oscBundle(std::initializer_list<Bytes> elements, uint64_t timeTag) {
  Bytes out =
      cat({oscString("#bundle"), be32(static_cast<uint32_t>(timeTag >> 32)), be32(static_cast<uint32_t>(timeTag))});
  for (const Bytes& element : elements) {
    Bytes size = be32(static_cast<uint32_t>(element.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), element.begin(), element.end());
  }
  return out;
}
