#pragma once
#include <FreeImage.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct Rgba {
  int r, g, b, a;
};

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return dir; }
  std::string file(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::string& path);

// A 16 x 12 picture in four solid quadrants: red top left, green top right, blue bottom left,
// white bottom right. GIF is written palettized.
void writeQuadrants(const std::string& path, FREE_IMAGE_FORMAT fif, int flags = 0);
constexpr int quadW = 16, quadH = 12;

// Fills a FreeImage bitmap whose pixel (x, y) counts from the top left, as a viewer shows it.
void setPixel(FIBITMAP* dib, int x, int y, Rgba c);

// A PNG with a valid signature and header chunk claiming w x h, and no pixel data worth the name.
std::vector<unsigned char> pngHeaderClaiming(unsigned w, unsigned h);

// One 64 x 64 freeglut window for the whole test binary; one unit is one pixel, origin top left.
void ensureGlWindow();
constexpr int windowSize = 64;
void clearWindow(int r, int g, int b);
// Colour at window pixel (x, y), y counted from the top.
Rgba readPixel(int x, int y);

// Serves fixed bodies over HTTP/1.0 on 127.0.0.1 from a thread; other paths get 404.
class TinyHttpServer {
 public:
  explicit TinyHttpServer(std::map<std::string, std::vector<unsigned char>> routes);
  ~TinyHttpServer();
  std::string url(const std::string& path) const;

 private:
  void serve();
  std::map<std::string, std::vector<unsigned char>> routes;
  int listenFd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};
