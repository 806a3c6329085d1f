#include "ofImageDecoder.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "ofHttpFetch.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

// FreeImage reports decoder trouble through one global callback; the messages of the load in
// progress are kept here so that a warning can turn into a failure.
thread_local std::vector<std::string>* currentMessages = nullptr;

void onFreeImageMessage(FREE_IMAGE_FORMAT fif, const char* message) {
  const char* format = fif == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(fif);
  ofLog(OF_LOG_WARNING, "FreeImage%s%s: %s", format ? " " : "", format ? format : "", message ? message : "");
  if (currentMessages && message) currentMessages->push_back(message);
}

void onTiffMessage(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  // FreeImage asks libtiff about EXIF tags it never registered; each TIFF load would print
  // dozens of these harmless lines.
  if (module && std::strcmp(module, "TIFFFieldWithTag") == 0) return;
  ofLog(OF_LOG_WARNING, "libtiff %s: %s", module ? module : "", text);
  if (currentMessages) currentMessages->push_back(text);
}

void initFreeImage() {
  static std::once_flag once;
  std::call_once(once, [] {
    FreeImage_SetOutputMessage(onFreeImageMessage);
    // libtiff is reached only through FreeImage, which leaves its default handlers (printing
    // to standard error) in place; its headers are not installed, so look the setters up.
    using Handler = void (*)(const char*, const char*, va_list);
    using Setter = Handler (*)(Handler);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"}) {
      if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, name))) set(onTiffMessage);
    }
  });
}

struct BitmapDeleter {
  void operator()(FIBITMAP* b) const { FreeImage_Unload(b); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct MemoryDeleter {
  void operator()(FIMEMORY* m) const { FreeImage_CloseMemory(m); }
};

bool isHttpName(const std::string& name) {
  auto lower = name.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  // Refuses FIFOs and devices, which could block or never end.
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  if (st.st_size == 0) {
    error = "empty file";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > ofImageMaxFileBytes) {
    error = "file larger than " + std::to_string(ofImageMaxFileBytes) + " bytes";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (got != bytes.size()) {
    error = "read error";
    return false;
  }
  return true;
}

bool sizeAllowed(unsigned w, unsigned h, std::string& error) {
  if (w == 0 || h == 0) {
    error = "image has no pixels";
    return false;
  }
  if (w > ofImageMaxSide || h > ofImageMaxSide || static_cast<long long>(w) * h > ofImageMaxPixels) {
    error = "image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    return false;
  }
  return true;
}

// FreeImage's GIF loader cannot read the header alone: take the larger of the logical screen
// and the first frame, which is what the loader allocates.
bool gifSize(const std::vector<unsigned char>& d, unsigned& w, unsigned& h) {
  if (d.size() < 13) return false;
  auto u16 = [&](size_t at) { return static_cast<unsigned>(d[at] | (d[at + 1] << 8)); };
  w = u16(6);
  h = u16(8);
  size_t pos = 13;
  if (d[10] & 0x80) pos += 3u * (1u << ((d[10] & 7) + 1));
  while (pos < d.size()) {
    if (d[pos] == 0x21) {  // extension: label, then sub-blocks up to a zero length
      pos += 2;
      while (pos < d.size() && d[pos] != 0) pos += d[pos] + 1u;
      ++pos;
    } else if (d[pos] == 0x2C) {
      if (pos + 9 > d.size()) return false;
      w = std::max(w, u16(pos + 5));
      h = std::max(h, u16(pos + 7));
      return true;
    } else {
      break;
    }
  }
  return true;
}

unsigned char clampUnit(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(v * 255.0f + 0.5f);
}

// Types the standard converters do not map to 8 bits the way a viewer would: 16-bit gray is
// cut to its high byte, floats are clamped to 0..1.
bool convertWide(FIBITMAP* dib, ofDecodedImage& out) {
  FREE_IMAGE_TYPE t = FreeImage_GetImageType(dib);
  int channels;
  switch (t) {
    case FIT_UINT16:
    case FIT_FLOAT:
      channels = 1;
      break;
    case FIT_RGBF:
      channels = 3;
      break;
    case FIT_RGBAF:
      channels = 4;
      break;
    default:
      return false;
  }
  int w = static_cast<int>(FreeImage_GetWidth(dib)), h = static_cast<int>(FreeImage_GetHeight(dib));
  out.type = channels == 1 ? OF_IMAGE_GRAYSCALE : (channels == 3 ? OF_IMAGE_COLOR : OF_IMAGE_COLOR_ALPHA);
  out.pixels.resize(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    const BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
    unsigned char* dst = out.pixels.data() + static_cast<size_t>(y) * w * channels;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        size_t i = static_cast<size_t>(x) * channels + c;
        if (t == FIT_UINT16) {
          dst[i] = static_cast<unsigned char>(reinterpret_cast<const uint16_t*>(line)[i] >> 8);
        } else {
          dst[i] = clampUnit(reinterpret_cast<const float*>(line)[i]);
        }
      }
    }
  }
  return true;
}

bool toEightBit(FIBITMAP* src, ofDecodedImage& out, std::string& error) {
  Bitmap converted;
  FIBITMAP* dib = src;
  switch (FreeImage_GetImageType(src)) {
    case FIT_BITMAP:
      break;
    case FIT_RGB16:
      converted.reset(FreeImage_ConvertTo24Bits(src));
      break;
    case FIT_RGBA16:
      converted.reset(FreeImage_ConvertTo32Bits(src));
      break;
    case FIT_UINT16:
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
      return convertWide(src, out);
    default:
      converted.reset(FreeImage_ConvertToType(src, FIT_BITMAP, TRUE));
      break;
  }
  if (converted) dib = converted.get();
  if (FreeImage_GetImageType(dib) != FIT_BITMAP) {
    error = "unsupported pixel type";
    return false;
  }

  FREE_IMAGE_COLOR_TYPE colorType = FreeImage_GetColorType(dib);
  bool alpha = FreeImage_IsTransparent(dib) || (FreeImage_GetBPP(dib) == 32 && colorType == FIC_RGBALPHA);
  Bitmap eight;
  int channels;
  if (alpha) {
    eight.reset(FreeImage_ConvertTo32Bits(dib));
    channels = 4;
    out.type = OF_IMAGE_COLOR_ALPHA;
  } else if (colorType == FIC_MINISBLACK || colorType == FIC_MINISWHITE) {
    eight.reset(FreeImage_ConvertToGreyscale(dib));
    channels = 1;
    out.type = OF_IMAGE_GRAYSCALE;
  } else {
    eight.reset(FreeImage_ConvertTo24Bits(dib));
    channels = 3;
    out.type = OF_IMAGE_COLOR;
  }
  if (!eight || static_cast<int>(FreeImage_GetBPP(eight.get())) != channels * 8) {
    error = "cannot convert the pixels to 8 bits per channel";
    return false;
  }

  // FreeImage stores rows bottom-up and colour bytes in its own (BGR on this platform) order.
  int w = static_cast<int>(FreeImage_GetWidth(eight.get())), h = static_cast<int>(FreeImage_GetHeight(eight.get()));
  out.pixels.resize(static_cast<size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    const BYTE* s = FreeImage_GetScanLine(eight.get(), h - 1 - y);
    unsigned char* d = out.pixels.data() + static_cast<size_t>(y) * w * channels;
    if (channels == 1) {
      std::memcpy(d, s, static_cast<size_t>(w));
      continue;
    }
    for (int x = 0; x < w; ++x, s += channels, d += channels) {
      d[0] = s[FI_RGBA_RED];
      d[1] = s[FI_RGBA_GREEN];
      d[2] = s[FI_RGBA_BLUE];
      if (channels == 4) d[3] = s[FI_RGBA_ALPHA];
    }
  }
  return true;
}

// FreeImage reads through these, so that a decoder that asks for bytes past the end of the
// data is seen: BMP, TIFF, PNM and PSD loaders fill what is missing with zeros and succeed.
struct TrackedReader {
  const unsigned char* data;
  size_t size;
  size_t pos = 0;
  size_t missing = 0;  // bytes asked for beyond the end

  static unsigned DLL_CALLCONV read(void* buffer, unsigned itemSize, unsigned count, fi_handle handle) {
    TrackedReader& r = *static_cast<TrackedReader*>(handle);
    size_t want = static_cast<size_t>(itemSize) * count;
    size_t left = r.pos < r.size ? r.size - r.pos : 0;
    size_t got = std::min(want, left);
    if (got > 0) std::memcpy(buffer, r.data + r.pos, got);
    r.pos += got;
    r.missing += want - got;
    return itemSize == 0 ? 0 : static_cast<unsigned>(got / itemSize);
  }
  static unsigned DLL_CALLCONV write(void*, unsigned, unsigned, fi_handle) { return 0; }
  static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin) {
    TrackedReader& r = *static_cast<TrackedReader*>(handle);
    long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long>(r.pos) : static_cast<long>(r.size);
    if (offset < -base) return -1;
    r.pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static long DLL_CALLCONV tell(fi_handle handle) {
    return static_cast<long>(static_cast<TrackedReader*>(handle)->pos);
  }
};

// Formats whose loaders read exactly the bytes a whole file holds, so that any read past the
// end means the pixel data ends early. (libjpeg, libpng, the GIF and RLE TGA loaders read
// ahead in blocks and report a cut-off file themselves, or are checked otherwise.)
bool readsExactly(FREE_IMAGE_FORMAT fif, const std::vector<unsigned char>& bytes) {
  switch (fif) {
    case FIF_BMP:
    case FIF_TIFF:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_PSD:
    case FIF_ICO:
      return true;
    case FIF_TARGA:
      return bytes.size() > 2 && bytes[2] >= 1 && bytes[2] <= 3;  // uncompressed image types
    default:
      return false;
  }
}

// FreeImage's PSD loader reads section lengths past the end of a cut-off file and can crash
// on them; the file must hold every section and the whole merged image before it is decoded.
bool psdComplete(const std::vector<unsigned char>& d, std::string& error) {
  auto be = [&](size_t at, int bytes) {
    unsigned long long v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + i];
    return v;
  };
  const size_t size = d.size();
  if (size < 26) return false;
  const bool big = be(4, 2) == 2;  // PSB: larger lengths
  const unsigned long long channels = be(12, 2), height = be(14, 4), width = be(18, 4), depth = be(22, 2);
  size_t pos = 26;
  // colour mode data, image resources, layer and mask information
  for (int lengthBytes : {4, 4, big ? 8 : 4}) {
    if (size - pos < static_cast<size_t>(lengthBytes)) return false;
    unsigned long long length = be(pos, lengthBytes);
    pos += lengthBytes;
    if (length > size - pos) return false;
    pos += length;
  }
  if (size - pos < 2) return false;
  const unsigned long long compression = be(pos, 2);
  pos += 2;
  const unsigned long long rows = channels * height;
  if (compression == 0) {
    unsigned long long rowBytes = (width * depth + 7) / 8;
    return rowBytes == 0 || rows <= (size - pos) / rowBytes;
  }
  if (compression == 1) {
    const size_t countBytes = big ? 4 : 2;
    if (rows > (size - pos) / countBytes) return false;
    unsigned long long packed = 0;
    for (unsigned long long r = 0; r < rows; ++r, pos += countBytes) packed += be(pos, static_cast<int>(countBytes));
    return packed <= size - pos;
  }
  error = "PSD compression " + std::to_string(compression) + " is not supported";
  return false;
}

// FreeImage's run-length TGA loader reads ahead in blocks, so a short read says nothing there;
// walking the packets tells whether they cover every pixel.
bool tgaRunsComplete(const std::vector<unsigned char>& d) {
  if (d.size() < 18) return false;
  auto u16 = [&](size_t at) { return static_cast<size_t>(d[at] | (d[at + 1] << 8)); };
  size_t pos = 18 + d[0];
  if (d[1] != 0) pos += u16(5) * ((d[7] + 7u) / 8);
  const size_t pixels = u16(12) * u16(14), pixelBytes = (d[16] + 7u) / 8;
  for (size_t covered = 0; covered < pixels;) {
    if (pos >= d.size()) return false;
    unsigned char packet = d[pos++];
    size_t count = (packet & 0x7f) + 1u;
    pos += (packet & 0x80) ? pixelBytes : count * pixelBytes;
    covered += count;
  }
  return pos <= d.size();
}

bool endsWithJpegEoi(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= 2 && bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
}

bool mentionsPrematureEnd(const std::string& message) {
  std::string lower = message;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("premature end") != std::string::npos;
}

std::string extensionSource(const std::string& name) {
  // "pic.png?v=2" names a PNG too.
  return name.substr(0, name.find_first_of("?#"));
}

}  // namespace

bool ofDecodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& nameHint, ofDecodedImage& out,
                        std::string& error) {
  initFreeImage();
  out = ofDecodedImage();
  if (bytes.empty()) {
    error = "empty file";
    return false;
  }
  // FreeImage takes a non-const buffer but only reads it.
  std::unique_ptr<FIMEMORY, MemoryDeleter> mem(
      FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
  if (!mem) {
    error = "cannot open the data";
    return false;
  }
  FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(mem.get(), 0);
  if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(extensionSource(nameHint).c_str());
  if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) {
    error = "unknown image format";
    return false;
  }
  const std::string format = FreeImage_GetFormatFromFIF(fif);

  std::vector<std::string> messages;
  struct Capture {
    explicit Capture(std::vector<std::string>* m) { currentMessages = m; }
    ~Capture() { currentMessages = nullptr; }
  } capture(&messages);

  if (fif == FIF_PSD && !psdComplete(bytes, error)) {
    if (error.empty()) error = "truncated PSD file";
    return false;
  }
  if (fif == FIF_TARGA && bytes.size() > 2 && bytes[2] >= 9 && bytes[2] <= 11 && !tgaRunsComplete(bytes)) {
    error = "truncated TARGA file";
    return false;
  }

  unsigned w = 0, h = 0;
  if (fif == FIF_GIF) {
    if (!gifSize(bytes, w, h)) {
      error = "not a valid GIF file";
      return false;
    }
  } else if (FreeImage_FIFSupportsNoPixels(fif)) {
    FreeImage_SeekMemory(mem.get(), 0, SEEK_SET);
    Bitmap header(FreeImage_LoadFromMemory(fif, mem.get(), FIF_LOAD_NOPIXELS));
    if (!header) {
      error = "not a valid " + format + " file";
      return false;
    }
    w = FreeImage_GetWidth(header.get());
    h = FreeImage_GetHeight(header.get());
  } else {
    // Without a header-only read there is no way to check the size before decoding.
    error = format + " files are not supported";
    return false;
  }
  if (!sizeAllowed(w, h, error)) return false;

  // A JPEG may lack only its end-of-image marker and still hold the whole picture; with the
  // marker added, libjpeg warns only when the picture itself breaks off.
  std::vector<unsigned char> withEoi;
  if (fif == FIF_JPEG && !endsWithJpegEoi(bytes)) {
    withEoi.reserve(bytes.size() + 2);
    withEoi = bytes;
    withEoi.push_back(0xFF);
    withEoi.push_back(0xD9);
  }
  const std::vector<unsigned char>& source = withEoi.empty() ? bytes : withEoi;
  messages.clear();  // the header pass may already have met the missing marker
  TrackedReader reader{source.data(), source.size()};
  FreeImageIO io{TrackedReader::read, TrackedReader::write, TrackedReader::seek, TrackedReader::tell};
  Bitmap dib(FreeImage_LoadFromHandle(fif, &io, &reader, 0));
  if (!dib || !FreeImage_HasPixels(dib.get())) {
    error = "not a valid " + format + " file";
    return false;
  }
  // A row's padding may be left off at the very end of a file; anything more is lost pixels.
  bool cutOff = readsExactly(fif, bytes) && reader.missing >= 4;
  // libjpeg pads a cut-off file with grey and only warns; a half picture is a failed load.
  for (const auto& m : messages) cutOff = cutOff || mentionsPrematureEnd(m);
  if (cutOff) {
    error = "truncated " + format + " file";
    return false;
  }
  if (!sizeAllowed(FreeImage_GetWidth(dib.get()), FreeImage_GetHeight(dib.get()), error)) return false;

  if (!toEightBit(dib.get(), out, error)) {
    out = ofDecodedImage();
    return false;
  }
  out.width = static_cast<int>(FreeImage_GetWidth(dib.get()));
  out.height = static_cast<int>(FreeImage_GetHeight(dib.get()));
  return true;
}

bool ofDecodeImageFile(const std::string& path, ofDecodedImage& out, std::string& error,
                       const std::atomic<bool>* cancel) {
  out = ofDecodedImage();
  if (path.empty()) {
    error = "empty file name";
    return false;
  }
  std::vector<unsigned char> bytes;
  if (isHttpName(path)) {
    if (!ofFetchUrl(path, ofImageMaxFileBytes, bytes, error, cancel)) return false;
  } else if (ofIsNetworkName(path)) {
    error = "only http:// and https:// names can be fetched";
    return false;
  } else if (!readFile(path, bytes, error)) {
    return false;
  }
  return ofDecodeImageBytes(bytes, path, out, error);
}
