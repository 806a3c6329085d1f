#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "ofConstants.h"

// An image decoded to 8 bits per channel: RGB, RGBA or gray, top row first.
struct ofDecodedImage {
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
  ofImageType type = OF_IMAGE_UNDEFINED;
};

// Limits that refuse dimension bombs and oversized files before anything large is allocated.
constexpr int ofImageMaxSide = 16384;
constexpr long long ofImageMaxPixels = 100LL * 1000 * 1000;
constexpr std::size_t ofImageMaxFileBytes = 256u * 1024 * 1024;

// Reads a file path or an http(s):// name and decodes it. The format is told by the content,
// then by the name's extension. On failure returns false and says why in error.
// A network fetch ends early when *cancel is set (from any thread).
bool ofDecodeImageFile(const std::string& path, ofDecodedImage& out, std::string& error,
                       const std::atomic<bool>* cancel = nullptr);
// Decodes bytes already in memory; nameHint supplies the extension when the content does not
// identify the format.
bool ofDecodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& nameHint, ofDecodedImage& out,
                        std::string& error);
