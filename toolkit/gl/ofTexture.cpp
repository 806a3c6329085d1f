#include "ofTexture.h"

#include <GL/gl.h>

#include <cstddef>

ofTexture::~ofTexture() { clear(); }

void ofTexture::allocate(int w, int h, int glFormat) {
  if (w <= 0 || h <= 0) {
    clear();
    return;
  }
  if (id != 0 && w == width && h == height && glFormat == format) return;
  if (id == 0) glGenTextures(1, &id);
  width = w;
  height = h;
  format = glFormat;
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GLint internal = glFormat == GL_LUMINANCE ? GL_LUMINANCE : (glFormat == GL_RGB ? GL_RGB8 : GL_RGBA8);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, static_cast<GLenum>(glFormat), GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadData(const unsigned char* pixels, int w, int h, int glFormat, int rowPixels) {
  if (pixels == nullptr || w <= 0 || h <= 0) return;
  allocate(w, h, glFormat);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, static_cast<GLenum>(glFormat), GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadRows(const unsigned char* pixels, int firstRow, int rows) {
  if (id == 0 || pixels == nullptr || rows <= 0 || firstRow < 0 || firstRow + rows > height) return;
  std::size_t channels = format == GL_LUMINANCE ? 1 : (format == GL_RGB ? 3 : 4);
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
  width = height = format = 0;
}

void ofTexture::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }

void ofTexture::draw(float x, float y, float w, float h) const {
  if (id == 0) return;
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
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
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}
