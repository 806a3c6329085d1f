// Preloaded into a peer program (LD_PRELOAD) so that its UDP sockets get the same receive
// buffer as the server's: every datagram socket it opens is forced to $RCVBUF_BYTES.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

extern "C" int socket(int domain, int type, int protocol) {
  using Socket = int (*)(int, int, int);
  static Socket real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
  int fd = real(domain, type, protocol);
  const char* bytes = std::getenv("RCVBUF_BYTES");
  if (fd >= 0 && bytes && (type & 0xf) == SOCK_DGRAM) {
    int size = std::atoi(bytes);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
  }
  return fd;
}
