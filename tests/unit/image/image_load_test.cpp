/*
 * Tests ofImage loading from files, HTTP and raw pixels: every supported format must come out top
 * row first in RGB order, the format is taken from the content, and other pixel layouts are
 * reduced to 8-bit gray, RGB or RGBA. Bad, truncated or oversized files, directories, unsupported
 * schemes and unreachable hosts must fail and leave the image empty even when it held a picture
 * before. Helpers build FreeImage bitmaps or raw bytes, save them into a temporary data folder and
 * read the results back byte by byte through pixelAt. One test decodes truncated bytes directly
 * with ofDecodeImageBytes to try many cut lengths quickly.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ofImage.h"
#include "ofImageDecoder.h"
#include "ofUtils.h"
#include "support/image_test_support.h"

namespace {

// Reads tightly packed rows of getBytesPerPixel bytes; one byte is gray repeated across colour
// channels with alpha 255, three bytes get alpha 255, four carry their own alpha.
Rgba pixelAt(const ofImage& img, int x, int y) {
  int n = img.getBytesPerPixel();
  const unsigned char* p = img.getPixels() + (static_cast<size_t>(y) * static_cast<int>(img.getWidth()) + x) * n;
  if (n == 1) return {p[0], p[0], p[0], 255};
  return {p[0], p[1], p[2], n == 4 ? p[3] : 255};
}

// Each channel, alpha included, is checked separately so every wrong channel gets reported.
void expectNear(Rgba got, Rgba want, int tolerance, const std::string& what) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << what << " red " << got.r;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << what << " green " << got.g;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << what << " blue " << got.b;
  EXPECT_LE(std::abs(got.a - want.a), tolerance) << what << " alpha " << got.a;
}

// The state every failed load must leave behind.
void expectEmpty(const ofImage& img) {
  EXPECT_EQ(img.getWidth(), 0);
  EXPECT_EQ(img.getHeight(), 0);
  EXPECT_EQ(img.getPixels(), nullptr);
  EXPECT_FALSE(img.isAllocated());
}

// Shape and type are asserted first because the probes below index by quadW and quadH; each probe
// sits one pixel in from a corner, away from the quadrant borders.
void expectQuadrants(const ofImage& img, int tolerance, const std::string& what) {
  ASSERT_EQ(img.getWidth(), quadW) << what;
  ASSERT_EQ(img.getHeight(), quadH) << what;
  ASSERT_EQ(img.getImageType(), OF_IMAGE_COLOR) << what;
  expectNear(pixelAt(img, 1, 1), {255, 0, 0, 255}, tolerance, what + " top left");
  expectNear(pixelAt(img, quadW - 2, 1), {0, 255, 0, 255}, tolerance, what + " top right");
  expectNear(pixelAt(img, 1, quadH - 2), {0, 0, 255, 255}, tolerance, what + " bottom left");
  expectNear(pixelAt(img, quadW - 2, quadH - 2), {255, 255, 255, 255}, tolerance, what + " bottom right");
}

class ImageLoad : public ::testing::Test {
 protected:
  // Relative names now resolve inside the temporary directory.
  void SetUp() override { ofSetDataPathRoot(dir.path()); }
  TempDir dir;
};

TEST_F(ImageLoad, EachFormatLoadsTopRowFirstInRgbOrder) {
  struct Case {
    const char* name;
    FREE_IMAGE_FORMAT fif;
    int tolerance;
  } cases[] = {
      {"q.png", FIF_PNG, 0}, {"q.jpg", FIF_JPEG, 40}, {"q.bmp", FIF_BMP, 0},
      {"q.gif", FIF_GIF, 0}, {"q.tif", FIF_TIFF, 0},
  };
  // JPEG is lossy, hence its tolerance of 40; the other formats must match exactly.
  for (const auto& c : cases) {
    writeQuadrants(dir.file(c.name), c.fif);
    ofImage img;
    ASSERT_TRUE(img.loadImage(c.name)) << c.name;
    expectQuadrants(img, c.tolerance, c.name);
  }
}

TEST_F(ImageLoad, FormatIsToldByContentNotByName) {
  writeQuadrants(dir.file("real.png"), FIF_PNG);
  // The same PNG bytes are stored under a .jpg name and under no extension.
  writeBytes(dir.file("named.jpg"), readBytes(dir.file("real.png")));
  writeBytes(dir.file("noextension"), readBytes(dir.file("real.png")));
  for (const char* name : {"named.jpg", "noextension"}) {
    ofImage img;
    ASSERT_TRUE(img.loadImage(name)) << name;
    expectQuadrants(img, 0, name);
  }
}

TEST_F(ImageLoad, AbsolutePathsBypassTheDataFolder) {
  writeQuadrants(dir.file("abs.bmp"), FIF_BMP);
  // The data root points nowhere, so only the absolute path can find the file.
  ofSetDataPathRoot("/nonexistent-data-root");
  ofImage img;
  ASSERT_TRUE(img.loadImage(dir.file("abs.bmp")));
  expectQuadrants(img, 0, "absolute");
}

// Source layouts other than 8-bit RGB all end up as 8-bit RGB, RGBA or gray.
TEST_F(ImageLoad, PixelLayoutsConvertToEightBits) {
  struct Case {
    const char* name;
    FREE_IMAGE_FORMAT fif;
    std::function<FIBITMAP*()> make;
    ofImageType type;
    Rgba topLeft;
    Rgba bottomRight;
  };
  // Every pixel is 10, 20, 30, 40 except the top-left 255, 0, 0, 128.
  auto rgba = [] {
    FIBITMAP* d = FreeImage_Allocate(4, 3, 32);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) setPixel(d, x, y, {10, 20, 30, 40});
    setPixel(d, 0, 0, {255, 0, 0, 128});
    return d;
  };
  auto gray = [] {
    FIBITMAP* d = FreeImage_Allocate(4, 3, 8);
    RGBQUAD* pal = FreeImage_GetPalette(d);
    for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) setPixel(d, x, y, {200, 0, 0, 0});
    setPixel(d, 0, 0, {77, 0, 0, 0});
    return d;
  };
  auto rgb16 = [] {
    FIBITMAP* d = FreeImage_AllocateT(FIT_RGB16, 4, 3);
    for (int y = 0; y < 3; ++y) {
      // FreeImage stores scanlines bottom-up, so picture row y is scanline 2 − y.
      auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(d, 2 - y));
      // 16-bit channels should keep their high byte: 0xFFFF → 255, 0x8000 → 128, 0x0100 → 1.
      for (int x = 0; x < 4; ++x) row[x] = x == 0 && y == 0 ? FIRGB16{0xFFFF, 0x8000, 0x0100} : FIRGB16{0, 0, 0xFFFF};
    }
    return d;
  };
  auto gray16 = [] {
    FIBITMAP* d = FreeImage_AllocateT(FIT_UINT16, 4, 3);
    for (int y = 0; y < 3; ++y) {
      auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(d, 2 - y));
      // 0xABCD should become 0xAB and 0x1234 become 0x12.
      for (int x = 0; x < 4; ++x) row[x] = x == 0 && y == 0 ? 0xABCD : 0x1234;
    }
    return d;
  };
  auto mono = [] {
    FIBITMAP* d = FreeImage_Allocate(4, 3, 1);
    RGBQUAD* pal = FreeImage_GetPalette(d);
    pal[0] = {0, 0, 0, 0};
    pal[1] = {255, 255, 255, 0};
    // Scanline 2 is the top row, and 0x80 sets its leftmost bit, selecting palette entry 1; the
    // other bits select entry 0, black, as expected at the bottom right.
    BYTE* top = FreeImage_GetScanLine(d, 2);
    top[0] = 0x80;  // only the top-left pixel white
    return d;
  };
  auto transparentGif = [] {
    FIBITMAP* d = FreeImage_Allocate(4, 3, 8);
    RGBQUAD* pal = FreeImage_GetPalette(d);
    pal[0] = {0, 0, 255, 0};  // red, in FreeImage's BGR order
    pal[1] = {0, 255, 0, 0};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) setPixel(d, x, y, {1, 0, 0, 0});
    setPixel(d, 0, 0, {0, 0, 0, 0});
    BYTE table[2] = {0, 255};  // index 0 fully transparent
    FreeImage_SetTransparencyTable(d, table, 2);
    return d;
  };
  auto floatTiff = [] {
    FIBITMAP* d = FreeImage_AllocateT(FIT_RGBF, 4, 3);
    for (int y = 0; y < 3; ++y) {
      auto* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(d, 2 - y));
      // Floats should scale by 255 and clamp: 1.0 → 255, 0.5 → 128, 0.0 → 0; elsewhere 2.0 clamps
      // to 255, −1.0 to 0, and 0.25 gives 63.75 ≈ 64.
      for (int x = 0; x < 4; ++x) row[x] = x == 0 && y == 0 ? FIRGBF{1.0f, 0.5f, 0.0f} : FIRGBF{2.0f, -1.0f, 0.25f};
    }
    return d;
  };
  Case cases[] = {
      {"rgba.png", FIF_PNG, rgba, OF_IMAGE_COLOR_ALPHA, {255, 0, 0, 128}, {10, 20, 30, 40}},
      {"gray.png", FIF_PNG, gray, OF_IMAGE_GRAYSCALE, {77, 77, 77, 255}, {200, 200, 200, 255}},
      {"rgb16.png", FIF_PNG, rgb16, OF_IMAGE_COLOR, {255, 128, 1, 255}, {0, 0, 255, 255}},
      {"gray16.png", FIF_PNG, gray16, OF_IMAGE_GRAYSCALE, {0xAB, 0xAB, 0xAB, 255}, {0x12, 0x12, 0x12, 255}},
      {"mono.bmp", FIF_BMP, mono, OF_IMAGE_GRAYSCALE, {255, 255, 255, 255}, {0, 0, 0, 255}},
      {"alpha.gif", FIF_GIF, transparentGif, OF_IMAGE_COLOR_ALPHA, {255, 0, 0, 0}, {0, 255, 0, 255}},
      {"float.tif", FIF_TIFF, floatTiff, OF_IMAGE_COLOR, {255, 128, 0, 255}, {255, 0, 64, 255}},
  };
  for (const auto& c : cases) {
    FIBITMAP* dib = c.make();
    // The bitmap is written and freed before loading, so only the saved file is tested; corners
    // must match within 1.
    ASSERT_TRUE(FreeImage_Save(c.fif, dib, dir.file(c.name).c_str(), 0)) << c.name;
    FreeImage_Unload(dib);
    ofImage img;
    ASSERT_TRUE(img.loadImage(c.name)) << c.name;
    ASSERT_EQ(img.getWidth(), 4) << c.name;
    ASSERT_EQ(img.getHeight(), 3) << c.name;
    EXPECT_EQ(img.getImageType(), c.type) << c.name;
    expectNear(pixelAt(img, 0, 0), c.topLeft, 1, std::string(c.name) + " top left");
    expectNear(pixelAt(img, 3, 2), c.bottomRight, 1, std::string(c.name) + " bottom right");
  }
}

TEST_F(ImageLoad, BadFilesFailAndLeaveTheImageEmpty) {
  writeQuadrants(dir.file("good.png"), FIF_PNG);
  {
    // Large enough that a cut falls inside the compressed scan, where the decoder only warns.
    FIBITMAP* noise = FreeImage_Allocate(128, 128, 24);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) setPixel(noise, x, y, {(x * 37) & 255, (y * 91) & 255, (x * y) & 255, 255});
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, noise, dir.file("good.jpg").c_str(), JPEG_QUALITYSUPERB));
    FreeImage_Unload(noise);
  }
  auto png = readBytes(dir.file("good.png"));
  auto jpg = readBytes(dir.file("good.jpg"));
  writeBytes(dir.file("empty.png"), {});
  // Halfway through the PNG, two thirds through the JPEG, and only its first 20 bytes.
  writeBytes(dir.file("cut.png"), std::vector<unsigned char>(png.begin(), png.begin() + png.size() / 2));
  writeBytes(dir.file("cut.jpg"), std::vector<unsigned char>(jpg.begin(), jpg.begin() + jpg.size() * 2 / 3));
  writeBytes(dir.file("headonly.jpg"), std::vector<unsigned char>(jpg.begin(), jpg.begin() + 20));
  std::string text = "this is not an image, only some words of text\n";
  writeBytes(dir.file("garbage.png"), std::vector<unsigned char>(text.begin(), text.end()));
  writeBytes(dir.file("notes.txt"), std::vector<unsigned char>(text.begin(), text.end()));
  // Headers whose claimed sizes must be refused rather than allocated.
  writeBytes(dir.file("bomb.png"), pngHeaderClaiming(60000, 60000));
  writeBytes(dir.file("wide.png"), pngHeaderClaiming(20000, 10));
  // A GIF whose only frame claims 65535 x 65535.
  writeBytes(dir.file("bomb.gif"), {'G', 'I', 'F', '8',  '9',  'a',  1,    0, 1, 0, 0,    0,    0, 0x2C, 0,
                                    0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
  // A directory with an image's name.
  std::filesystem::create_directory(dir.file("folder.png"));

  const char* names[] = {"missing.png",
                         "",
                         "empty.png",
                         "folder.png",
                         "cut.png",
                         "cut.jpg",
                         "headonly.jpg",
                         "garbage.png",
                         "notes.txt",
                         "bomb.png",
                         "wide.png",
                         "bomb.gif",
                         "rtsp://127.0.0.1/x.png"};
  // Every name is loaded into an image already holding good.png, so a failed load must also drop
  // the earlier picture.
  for (const char* name : names) {
    ofImage img;
    ASSERT_TRUE(img.loadImage("good.png"));
    EXPECT_FALSE(img.loadImage(name)) << "'" << name << "'";
    expectEmpty(img);
  }
}

// A 60 x 40 picture whose every pixel differs from its neighbours, so that no decoder can
// make it up; saved in the given format.
std::vector<unsigned char> noiseFile(FREE_IMAGE_FORMAT fif, int flags, int bpp = 24) {
  FIBITMAP* rgb = FreeImage_Allocate(60, 40, 24);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) setPixel(rgb, x, y, {(x * 37) & 255, (y * 91) & 255, (x * y) & 255, 255});
  // bpp 8 saves a greyscale conversion, which is freed separately from the RGB original.
  FIBITMAP* dib = bpp == 8 ? FreeImage_ConvertToGreyscale(rgb) : rgb;
  FIMEMORY* mem = FreeImage_OpenMemory();
  EXPECT_TRUE(FreeImage_SaveToMemory(fif, dib, mem, flags));
  BYTE* data = nullptr;
  DWORD size = 0;
  // AcquireMemory points into the memory stream, so the bytes are copied before CloseMemory frees
  // it.
  FreeImage_AcquireMemory(mem, &data, &size);
  std::vector<unsigned char> bytes(data, data + size);
  FreeImage_CloseMemory(mem);
  if (dib != rgb) FreeImage_Unload(dib);
  FreeImage_Unload(rgb);
  return bytes;
}

// An uncompressed RGB TIFF with its directory in front of the pixels, as many programs write it
// (FreeImage puts it at the end, where a cut-off file loses it entirely).
std::vector<unsigned char> tiffDirectoryFirst(int w, int h) {
  // Little-endian TIFF header with the first directory at offset 8.
  std::vector<unsigned char> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](unsigned v) {
    out.push_back(v & 255);
    out.push_back((v >> 8) & 255);
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  // bitsAt = 8 header + 2 entry count + 10 × 12 entries + 4 next-directory bytes = 134; the three
  // 16-bit sample sizes take 6 bytes, so pixels start at 140; for 60 × 40 that is 7200 pixel bytes
  // and a 7340-byte file.
  const unsigned entries = 10, bitsAt = 8 + 2 + entries * 12 + 4, pixelsAt = bitsAt + 6;
  const unsigned pixelBytes = static_cast<unsigned>(w * h * 3);
  u16(entries);
  auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  entry(256, 4, 1, w);           // width
  entry(257, 4, 1, h);           // height
  // Three 16-bit values need 6 bytes, more than the 4-byte value field holds, so the entry stores
  // the offset bitsAt instead.
  entry(258, 3, 3, bitsAt);      // 8 bits per sample, three samples
  entry(259, 3, 1, 1);           // no compression
  entry(262, 3, 1, 2);           // RGB
  entry(273, 4, 1, pixelsAt);    // strip offset
  entry(277, 3, 1, 3);           // samples per pixel
  entry(278, 4, 1, h);           // rows per strip
  entry(279, 4, 1, pixelBytes);  // strip byte count
  entry(284, 3, 1, 1);           // chunky
  // A next-directory offset of 0 ends the directory chain.
  u32(0);
  u16(8);
  u16(8);
  u16(8);
  // The i × 7 fill wraps modulo 256, giving pixels that vary byte to byte.
  for (unsigned i = 0; i < pixelBytes; ++i) out.push_back(static_cast<unsigned char>(i * 7));
  return out;
}

TEST_F(ImageLoad, FilesWhosePixelDataEndsEarlyFail) {
  struct Format {
    const char* name;
    std::vector<unsigned char> whole;
    size_t trailer = 0;  // bytes after the pixels
  } formats[] = {
      {"bmp", noiseFile(FIF_BMP, 0)},
      {"tif", tiffDirectoryFirst(60, 40)},
      {"ppm", noiseFile(FIF_PPM, PNM_SAVE_RAW)},
      {"ascii.ppm", noiseFile(FIF_PPM, PNM_SAVE_ASCII)},
      {"pgm", noiseFile(FIF_PGM, PNM_SAVE_RAW, 8)},
      {"psd", noiseFile(FIF_PSD, 0)},
      {"tga", noiseFile(FIF_TARGA, 0), 26},
      {"rle.tga", noiseFile(FIF_TARGA, TARGA_SAVE_RLE), 26},
      {"png", noiseFile(FIF_PNG, 0)},
      {"gif", noiseFile(FIF_GIF, 0, 8)},
      {"jpg", noiseFile(FIF_JPEG, JPEG_QUALITYSUPERB)},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    writeBytes(dir.file(std::string("whole.") + f.name), f.whole);
    ofImage whole;
    // Loading the whole file first shows each file is valid, so the cut versions fail only through
    // the cut.
    EXPECT_TRUE(whole.loadImage(std::string("whole.") + f.name));
    // Cut inside the pixels: near the end, in the middle, and just past the header.
    for (size_t keep :
         {f.whole.size() - f.trailer - 5, f.whole.size() / 2, std::min<size_t>(f.whole.size() / 8, 200)}) {
      // For the 7340-byte TIFF the cuts keep 7335, 3670 and 200 bytes; the TGA files subtract
      // their 26-byte trailer so the first cut still lands 5 bytes inside the pixels.
      SCOPED_TRACE(keep);
      std::string name = "cut" + std::to_string(keep) + "." + f.name;
      writeBytes(dir.file(name), std::vector<unsigned char>(f.whole.begin(), f.whole.begin() + keep));
      ofImage img;
      EXPECT_FALSE(img.loadImage(name));
      expectEmpty(img);
    }
  }
}

TEST_F(ImageLoad, NoCutOfAFileCrashesOrLoadsAsAWholePicture) {
  // FreeImage's own PSD loader crashes on some cut-off files; every length of one is tried.
  struct Format {
    const char* name;
    std::vector<unsigned char> whole;
    size_t stride;
  } formats[] = {
      {"psd", noiseFile(FIF_PSD, 0), 1},
      {"bmp", noiseFile(FIF_BMP, 0), 37},
      {"tif", tiffDirectoryFirst(60, 40), 37},
      {"ppm", noiseFile(FIF_PPM, PNM_SAVE_RAW), 37},
      {"tga", noiseFile(FIF_TARGA, TARGA_SAVE_RLE), 37},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    // Lengths run from 1 up to 31 bytes short of the end; a stride of 1 tries every length of the
    // PSD, 37 samples the others, and the assertion stops at the first length that decodes.
    for (size_t keep = 1; keep + 30 < f.whole.size(); keep += f.stride) {
      std::vector<unsigned char> cut(f.whole.begin(), f.whole.begin() + keep);
      ofDecodedImage out;
      std::string error;
      // The name carries only the extension, next to the bytes themselves.
      ASSERT_FALSE(ofDecodeImageBytes(cut, std::string("x.") + f.name, out, error)) << keep;
    }
  }
}

TEST_F(ImageLoad, AJpegLackingOnlyItsEndMarkerLoadsWhole) {
  for (int flags : {JPEG_QUALITYSUPERB, JPEG_QUALITYSUPERB | JPEG_PROGRESSIVE}) {
    SCOPED_TRACE(flags);
    std::vector<unsigned char> whole = noiseFile(FIF_JPEG, flags);
    // A complete JPEG ends with the two-byte end marker FF D9.
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    ASSERT_EQ(whole.back(), 0xD9);
    writeBytes(dir.file("whole.jpg"), whole);
    // Drops the whole marker, or only its second byte.
    writeBytes(dir.file("noeoi.jpg"), std::vector<unsigned char>(whole.begin(), whole.end() - 2));
    writeBytes(dir.file("halfeoi.jpg"), std::vector<unsigned char>(whole.begin(), whole.end() - 1));
    ofImage reference;
    ASSERT_TRUE(reference.loadImage("whole.jpg"));
    for (const char* name : {"noeoi.jpg", "halfeoi.jpg"}) {
      ofImage img;
      ASSERT_TRUE(img.loadImage(name)) << name;
      ASSERT_EQ(img.getWidth(), reference.getWidth());
      ASSERT_EQ(img.getHeight(), reference.getHeight());
      size_t bytes = static_cast<size_t>(img.getWidth() * img.getHeight() * img.getBytesPerPixel());
      // The pixels must equal the complete file's decode byte for byte.
      EXPECT_EQ(std::memcmp(img.getPixels(), reference.getPixels(), bytes), 0) << name;
    }
  }
}

TEST_F(ImageLoad, HttpNamesAreFetched) {
  writeQuadrants(dir.file("q.png"), FIF_PNG);
  writeQuadrants(dir.file("q.tif"), FIF_TIFF);
  std::string text = "<html>not an image</html>";
  // /picture serves a TIFF under a name with no extension, /page.png serves HTML text, and
  // /missing.png is not served at all.
  TinyHttpServer server({{"/q.png", readBytes(dir.file("q.png"))},
                         {"/picture", readBytes(dir.file("q.tif"))},
                         {"/page.png", std::vector<unsigned char>(text.begin(), text.end())}});
  for (const char* path : {"/q.png", "/picture"}) {
    ofImage img;
    ASSERT_TRUE(img.loadImage(server.url(path))) << path;
    expectQuadrants(img, 0, path);
  }
  for (const char* path : {"/missing.png", "/page.png"}) {
    ofImage img;
    EXPECT_FALSE(img.loadImage(server.url(path))) << path;
    expectEmpty(img);
  }
}

TEST_F(ImageLoad, HttpToAClosedPortFails) {
  // Binding the zeroed address to port 0 lets the system pick a free loopback port, which
  // getsockname then reads back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);  // nothing listens there now
  ofImage img;
  EXPECT_FALSE(img.loadImage("http://127.0.0.1:" + std::to_string(port) + "/q.png"));
  expectEmpty(img);
}

TEST_F(ImageLoad, SetFromPixelsCopiesAndEmptiesOnNoPixels) {
  const unsigned char rgb[] = {1, 2, 3, 4, 5, 6};
  ofImage img;
  img.setFromPixels(rgb, 2, 1, OF_IMAGE_COLOR);
  ASSERT_EQ(img.getWidth(), 2);
  // The image holds its own copy, not the caller's array.
  EXPECT_NE(img.getPixels(), rgb);
  EXPECT_EQ(pixelAt(img, 1, 0).b, 6);
  // The source is the image's own buffer; 1 × 1 takes its first three bytes 1, 2, 3, so blue is 3.
  img.setFromPixels(img.getPixels(), 1, 1, OF_IMAGE_COLOR);  // from its own buffer
  ASSERT_EQ(img.getWidth(), 1);
  EXPECT_EQ(pixelAt(img, 0, 0).b, 3);
  // Null pixels with a nonzero size empty the image.
  img.setFromPixels(nullptr, 2, 1, OF_IMAGE_COLOR);
  expectEmpty(img);
}

}  // namespace
