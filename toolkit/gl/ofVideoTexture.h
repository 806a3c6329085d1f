#pragma once
#include "ofTexture.h"

// One plane of a decoded picture, read in place from the decoder's buffer.
struct ofVideoPlane {
  const void* data = nullptr;
  int width = 0;  // in texels
  int height = 0;
  int rowPixels = 0;  // the row stride in texels
  int glFormat = 0;   // GL_LUMINANCE (one component a texel), GL_LUMINANCE_ALPHA (two), GL_RGBA, GL_BGRA
  int glType = 0;     // GL_UNSIGNED_BYTE or GL_UNSIGNED_SHORT
};

// A decoded picture as the decoder left it: either one plane of packed RGB (drawn as it is) or
// Y'CbCr in two or three planes, turned into RGB when drawn.
struct ofVideoPicture {
  int width = 0;
  int height = 0;
  int planes = 0;
  ofVideoPlane plane[3];
  bool opaque = false;  // packed RGB whose fourth byte is padding

  // Y'CbCr only. Where Y', Cb and Cr are read: the plane and its texel component (0 the first,
  // 3 the second of a two-component plane).
  int lumaPlane = 0;
  int cbPlane = 1, cbComponent = 0;
  int crPlane = 2, crComponent = 0;
  // RGB = matrix * (Y', Cb, Cr as sampled, 0..1) + offset; the matrix row by row. It carries the
  // stream's range, bit depth and colour matrix.
  float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float offset[3] = {0, 0, 0};
};

// The textures of a movie's pictures. Y'CbCr pictures are converted by a fragment shader at draw
// time, so the CPU only copies each plane once, straight from the decoder's buffer. The drawn
// colour is modulated by the current colour, as for any texture. Main thread only.
class ofVideoTexture {
 public:
  ofVideoTexture() = default;
  ofVideoTexture(const ofVideoTexture&) = delete;
  ofVideoTexture& operator=(const ofVideoTexture&) = delete;

  // False when the picture cannot be drawn here (no shaders for a Y'CbCr picture); the texture
  // is then cleared.
  bool loadData(const ofVideoPicture& picture);
  void clear();
  bool isAllocated() const { return planes > 0; }

  void draw(float x, float y) const { draw(x, y, static_cast<float>(width), static_cast<float>(height)); }
  void draw(float x, float y, float w, float h) const;

  float getWidth() const { return static_cast<float>(width); }
  float getHeight() const { return static_cast<float>(height); }

 private:
  ofTexture texture[3];
  int planes = 0;
  int width = 0;
  int height = 0;
  int lumaPlane = 0, cbPlane = 1, crPlane = 2;
  float cbSelect[4] = {1, 0, 0, 0};
  float crSelect[4] = {1, 0, 0, 0};
  float matrix[9] = {};
  float offset[3] = {};
};
