// Sends a burst of "/player/x" messages (int32 0, int32 i % 1000) to 127.0.0.1:PORT as fast as
// the kernel takes them, with sendmmsg, and prints the seconds the burst took.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Up to 512 messages go to the kernel in each sendmmsg call.
constexpr int kBatch = 512;
constexpr size_t kSize = 24;  // "/player/x\0\0\0" ",ii\0" + two int32

// Builds one message in place. The zeroed buffer pads the 9-byte address to 12 bytes and the ",ii"
// type tag to 4 (bytes 12 to 15), leaves the first int32 (bytes 16 to 19) at 0, and stores value
// big-endian in bytes 20 to 23.
void encode(unsigned char* out, int value) {
  std::memset(out, 0, kSize);
  std::memcpy(out, "/player/x", 9);
  std::memcpy(out + 12, ",ii", 3);
  uint32_t v = htonl(static_cast<uint32_t>(value));
  std::memcpy(out + 20, &v, 4);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT COUNT\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  long count = std::atol(argv[2]);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // All count messages are encoded before the clock starts, so the time covers only the sending;
  // the buffer takes count x 24 bytes.
  std::vector<unsigned char> data(static_cast<size_t>(count) * kSize);
  for (long i = 0; i < count; ++i) encode(&data[static_cast<size_t>(i) * kSize], static_cast<int>(i % 1000));
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);

  auto start = std::chrono::steady_clock::now();
  long sent = 0;
  while (sent < count) {
    // Full batches of 512, then the remainder: a count of 1000 sends 512, then 488.
    int n = static_cast<int>(std::min<long>(kBatch, count - sent));
    for (int k = 0; k < n; ++k) {
      // Each header points at the next unsent message in data, so a batch the kernel takes only in
      // part is resumed where it stopped.
      iov[k].iov_base = &data[static_cast<size_t>(sent + k) * kSize];
      iov[k].iov_len = kSize;
      std::memset(&msgs[k].msg_hdr, 0, sizeof(msghdr));
      msgs[k].msg_hdr.msg_name = &to;
      msgs[k].msg_hdr.msg_namelen = sizeof(to);
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    // sendmmsg may take fewer than n messages; sent advances by the number taken, and the next
    // batch begins at the first message left.
    int r = sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), 0);
    if (r < 0) {
      std::perror("sendmmsg");
      return 1;
    }
    sent += r;
  }
  // Wall time from the first batch until the kernel has taken the last message.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f\n", seconds);
  close(fd);
  return 0;
}
