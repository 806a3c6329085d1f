/*
 * Builds the fixtures that the image tests share. It makes a temporary directory that is removed
 * with its contents, reads and writes raw files, draws FreeImage bitmaps in top-left coordinates
 * and saves them as four coloured quadrants, and hand-builds a PNG whose header claims any size.
 * It also reads pixels back from the shared freeglut window, counting from the top. TinyHttpServer
 * binds a kernel-chosen loopback port in its constructor and then starts a thread that answers one
 * connection at a time from the route map; the destructor raises the stop flag before joining.
 */
#include "image_test_support.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "gl_test_window.h"

// mkdtemp replaces the six X's in place, so the template must be a writable array; if it fails the
// constructor throws and there is no directory to remove.
TempDir::TempDir() {
  char tmpl[] = "/tmp/tk_image_XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir = tmpl;
}

// The error_code overload keeps the destructor from throwing, even when the directory is already
// gone.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Opening without append truncates any existing file; binary mode writes the bytes unchanged.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads to end of file; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// FreeImage stores rows bottom-up, so row y from the top is scanline h-1-y: in a 12-row bitmap y=0
// is scanline 11. An 8-bit bitmap takes only c.r as its one byte; 24- and 32-bit ones use
// FreeImage's channel-order macros, and only 32-bit gets alpha.
void setPixel(FIBITMAP* dib, int x, int y, Rgba c) {
  unsigned h = FreeImage_GetHeight(dib);
  int bytes = static_cast<int>(FreeImage_GetBPP(dib)) / 8;
  BYTE* p = FreeImage_GetScanLine(dib, static_cast<int>(h) - 1 - y) + x * bytes;
  if (bytes == 1) {
    p[0] = static_cast<BYTE>(c.r);
    return;
  }
  p[FI_RGBA_RED] = static_cast<BYTE>(c.r);
  p[FI_RGBA_GREEN] = static_cast<BYTE>(c.g);
  p[FI_RGBA_BLUE] = static_cast<BYTE>(c.b);
  if (bytes == 4) p[FI_RGBA_ALPHA] = static_cast<BYTE>(c.a);
}

// The split is at half the size: with 16 x 12, x<8 is left and y<6 is top. The bitmap is drawn at
// 24 bits; GIF holds only palettized images, so for it a Wu-quantized 8-bit copy replaces the
// original before saving.
void writeQuadrants(const std::string& path, FREE_IMAGE_FORMAT fif, int flags) {
  FIBITMAP* dib = FreeImage_Allocate(quadW, quadH, 24);
  for (int y = 0; y < quadH; ++y) {
    for (int x = 0; x < quadW; ++x) {
      bool left = x < quadW / 2, top = y < quadH / 2;
      Rgba c = top ? (left ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255})
                   : (left ? Rgba{0, 0, 255, 255} : Rgba{255, 255, 255, 255});
      setPixel(dib, x, y, c);
    }
  }
  if (fif == FIF_GIF) {
    FIBITMAP* pal = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
    FreeImage_Unload(dib);
    dib = pal;
  }
  // flags go unchanged to FreeImage_Save, so callers pick per-format options such as compression.
  if (!FreeImage_Save(fif, dib, path.c_str(), flags)) throw std::runtime_error("cannot write " + path);
  FreeImage_Unload(dib);
}

namespace {
// Bitwise reflected CRC-32, the checksum PNG puts after each chunk; 0u - (c & 1u) is all ones when
// the low bit is set, so the polynomial is XORed in only then.
uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Big-endian, most significant byte first, as PNG stores lengths, sizes and CRCs.
void put32(std::vector<unsigned char>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
}

// The length counts only the data, while the CRC covers type plus data but not the length, which
// is why type and data are joined in body before checksumming.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}
}  // namespace

// Signature, then IHDR with the requested width and height, a short fixed IDAT and an empty IEND;
// each chunk gets a correct length and CRC, so only the amount of pixel data disagrees with the
// header.
std::vector<unsigned char> pngHeaderClaiming(unsigned w, unsigned h) {
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  chunk(png, "IEND", {});
  return png;
}

void ensureGlWindow() { openTestWindow("tk_image_test", windowSize, windowSize); }

// Channels come in 0-255 and are scaled to GL's 0-1 floats; alpha is always opaque.
void clearWindow(int r, int g, int b) {
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// glFinish makes pending drawing land before the read; pack alignment 1 lets a single pixel be
// read with no row padding. GL counts rows from the bottom, so y is flipped: y=0 reads row 63 of
// the 64-pixel window.
Rgba readPixel(int x, int y) {
  unsigned char p[4] = {0, 0, 0, 0};
  glFinish();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, windowSize - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

// Port 0 lets the kernel choose a free port, which getsockname reads back for url(). The thread
// starts last, once routes, listenFd and port are all set.
TinyHttpServer::TinyHttpServer(std::map<std::string, std::vector<unsigned char>> r) : routes(std::move(r)) {
  listenFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd, 8) != 0) {
    throw std::runtime_error("cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  thread = std::thread([this] { serve(); });
}

// serve() checks stopping between polls of at most 50 ms, so join returns soon after; the
// listening socket is closed only after the thread can no longer poll it.
TinyHttpServer::~TinyHttpServer() {
  stopping = true;
  thread.join();
  close(listenFd);
}

std::string TinyHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

void TinyHttpServer::serve() {
  while (!stopping) {
    pollfd pfd{listenFd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd cfd{fd, POLLIN, 0};
      if (poll(&cfd, 1, 2000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    auto sp1 = request.find(' ');
    // With no second space, find returns npos and substr takes the rest of the request as the
    // path.
    if (sp1 != std::string::npos) path = request.substr(sp1 + 1, request.find(' ', sp1 + 1) - sp1 - 1);
    auto it = routes.find(path);
    std::string head;
    std::vector<unsigned char> body;
    if (it == routes.end()) {
      std::string text = "not found";
      body.assign(text.begin(), text.end());
      head = "HTTP/1.0 404 Not Found\r\n";
    } else {
      body = it->second;
      head = "HTTP/1.0 200 OK\r\n";
    }
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + std::string(body.begin(), body.end());
    size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a peer that already closed into a send error instead of a SIGPIPE that
      // would end the test process.
      ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }
}
