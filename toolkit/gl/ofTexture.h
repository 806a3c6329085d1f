#pragma once

// A 2D texture that owns its GL name. Every call must be made on the thread that owns the
// GL context (the main thread).
class ofTexture {
 public:
  ofTexture() = default;
  ~ofTexture();
  ofTexture(const ofTexture&) = delete;
  ofTexture& operator=(const ofTexture&) = delete;

  // glFormat: GL_RGB, GL_RGBA, GL_BGRA, GL_LUMINANCE or GL_LUMINANCE_ALPHA; glType:
  // GL_UNSIGNED_BYTE (0 stands for it) or GL_UNSIGNED_SHORT, which keeps 16 bits a texel
  // component. With opaque, four-byte texels are drawn with their fourth byte ignored.
  // Reallocates only when size, format or type change.
  void allocate(int w, int h, int glFormat, int glType = 0, bool opaque = false);
  // Uploads w x h texels; rowPixels is the row length in texels (0: rows are tightly packed).
  void loadData(const void* pixels, int w, int h, int glFormat, int rowPixels = 0, int glType = 0, bool opaque = false);
  // Uploads rows firstRow .. firstRow + rows - 1 of a tightly packed picture of the allocated
  // size and format whose top row is at pixels: a large picture can go up a band at a time.
  void loadRows(const unsigned char* pixels, int firstRow, int rows);
  void clear();
  bool isAllocated() const { return id != 0; }
  unsigned int getTextureId() const { return id; }

  void draw(float x, float y) const;
  void draw(float x, float y, float w, float h) const;

  float getWidth() const { return static_cast<float>(width); }
  float getHeight() const { return static_cast<float>(height); }

 private:
  unsigned int id = 0;
  int width = 0;
  int height = 0;
  int format = 0;
  int type = 0;
  bool opaqueTexels = false;
};

// Draws the whole of the bound texture(s) over x, y, w, h (texture coordinates 0..1).
void ofDrawTexturedQuad(float x, float y, float w, float h);
