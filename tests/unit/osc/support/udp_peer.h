#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A plain UDP socket on 127.0.0.1 and a free port: sends raw datagrams and reads what
// arrives, without any OSC layer in between.
class UdpPeer {
 public:
  explicit UdpPeer(int port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int port() const { return port_; }
  void sendTo(int port, const Bytes& datagram) const;
  // The next datagram, or nothing when none arrives within the timeout.
  std::optional<Bytes> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Polls `done` until it holds or the timeout passes; the result of the last poll.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Builders for hand-made OSC datagrams.
Bytes oscString(const std::string& s);  // with its terminator, padded to 4 bytes
Bytes be32(uint32_t value);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes oscMessage(const std::string& address, const std::string& typeTags, const Bytes& argumentBytes = {});
Bytes oscBundle(std::initializer_list<Bytes> elements, uint64_t timeTag = 1);
