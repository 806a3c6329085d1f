/*
 * Wraps one GL texture name. allocate reserves storage only when size, format, type or opacity
 * change; loadData and loadRows copy pixels in; draw maps the texture onto a quad tinted by the
 * current colour. clear and the destructor release the name.
 */
#include "ofTexture.h"

#include <GL/gl.h>

#include <cstddef>

ofTexture::~ofTexture() { clear(); }

namespace {
// GL_RGB always gets 8 bits per component, even for 16-bit data. The default case covers
// four-component formats, where opaque drops the alpha.
GLint internalFormat(int glFormat, bool wide, bool opaque) {
  switch (glFormat) {
    case GL_LUMINANCE:
      return wide ? GL_LUMINANCE16 : GL_LUMINANCE8;
    case GL_LUMINANCE_ALPHA:
      return wide ? GL_LUMINANCE16_ALPHA16 : GL_LUMINANCE8_ALPHA8;
    case GL_RGB:
      return GL_RGB8;
    default:
      return opaque ? GL_RGB8 : GL_RGBA8;
  }
}
}  // namespace

void ofTexture::allocate(int w, int h, int glFormat, int glType, bool opaque) {
  if (w <= 0 || h <= 0) {
    clear();
    return;
  }
  if (glType == 0) glType = GL_UNSIGNED_BYTE;
  // Unchanged parameters keep the existing storage, so uploading every frame does not re-create
  // it.
  if (id != 0 && w == width && h == height && glFormat == format && glType == type && opaque == opaqueTexels) return;
  if (id == 0) glGenTextures(1, &id);
  width = w;
  height = h;
  format = glFormat;
  type = glType;
  opaqueTexels = opaque;
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A null pointer only reserves storage; the pixels arrive later through glTexSubImage2D.
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat(glFormat, glType == GL_UNSIGNED_SHORT, opaque), w, h, 0,
               static_cast<GLenum>(glFormat), static_cast<GLenum>(glType), nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadData(const void* pixels, int w, int h, int glFormat, int rowPixels, int glType, bool opaque) {
  // Invalid input leaves the texture untouched.
  if (pixels == nullptr || w <= 0 || h <= 0) return;
  allocate(w, h, glFormat, glType, opaque);
  glBindTexture(GL_TEXTURE_2D, id);
  // Byte alignment lets rows of any length upload: 101 RGB texels make 303-byte rows, which is not
  // a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
  // type is used rather than glType because allocate has already turned 0 into GL_UNSIGNED_BYTE.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, static_cast<GLenum>(glFormat), static_cast<GLenum>(type), pixels);
  // Reset because pixel-store state applies to every later upload in the context.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadRows(const unsigned char* pixels, int firstRow, int rows) {
  // With height 480, firstRow 470 and rows 20 upload nothing.
  if (id == 0 || pixels == nullptr || rows <= 0 || firstRow < 0 || firstRow + rows > height) return;
  std::size_t channels = format == GL_LUMINANCE ? 1 : format == GL_LUMINANCE_ALPHA ? 2 : format == GL_RGB ? 3 : 4;
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, firstRow, width, rows, static_cast<GLenum>(format), GL_UNSIGNED_BYTE,
                  pixels + static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(width) * channels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::clear() {
  if (id != 0) glDeleteTextures(1, &id);
  id = 0;
  width = height = format = type = 0;
  opaqueTexels = false;
}

void ofTexture::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }

void ofTexture::draw(float x, float y, float w, float h) const {
  if (id == 0) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, id);
  // GL_MODULATE multiplies texels by the current colour, so ofSetColor tints or fades the image.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  ofDrawTexturedQuad(x, y, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

void ofDrawTexturedQuad(float x, float y, float w, float h) {
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(x, y);
  glTexCoord2f(1, 0);
  glVertex2f(x + w, y);
  glTexCoord2f(1, 1);
  glVertex2f(x + w, y + h);
  glTexCoord2f(0, 1);
  glVertex2f(x, y + h);
  glEnd();
}
