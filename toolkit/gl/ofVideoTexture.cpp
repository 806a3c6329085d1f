/*
 * Shows pictures held as one to three planes, each uploaded into its own ofTexture. A single plane
 * is drawn as an ordinary texture; several planes are combined by a shader that turns Y'CbCr into
 * RGB using the picture's matrix and offset. The shader is built lazily on first multi-plane use,
 * and a failure is remembered so the build is not retried.
 */
#include "ofVideoTexture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

namespace {
// Fixed-function drawing is modulated by the current colour (GL_MODULATE); the shader does the same.
// Y' is read from unit 0, Cb from unit 1 and Cr from unit 2 (the same texture on both for a
// plane that holds the two side by side): three lookups, no branches, which llvmpipe runs per
// pixel on the CPU.
constexpr const char* kFragment = R"(#version 120
uniform sampler2D lumaTexture;
uniform sampler2D cbTexture;
uniform sampler2D crTexture;
uniform vec4 cbSelect;
uniform vec4 crSelect;
uniform mat3 toRgb;
uniform vec3 offset;
void main() {
  vec2 at = gl_TexCoord[0].st;
  vec3 ycc = vec3(texture2D(lumaTexture, at).r, dot(texture2D(cbTexture, at), cbSelect),
                  dot(texture2D(crTexture, at), crSelect));
  gl_FragColor = vec4(clamp(toRgb * ycc + offset, 0.0, 1.0), 1.0) * gl_Color;
}
)";

// Passes position, first texture coordinate and colour through the way fixed-function drawing
// does.
constexpr const char* kVertex = R"(#version 120
void main() {
  gl_Position = ftransform();
  gl_TexCoord[0] = gl_MultiTexCoord0;
  gl_FrontColor = gl_Color;
}
)";

// Caches the program and the locations of the uniforms set on every draw; failed stops later calls
// from rebuilding after an error.
struct Program {
  GLuint id = 0;
  bool failed = false;
  GLint cbSelect = -1, crSelect = -1, toRgb = -1, offset = -1;
};

// On failure, prints at most 1023 characters of the compiler log, deletes the shader and returns
// 0.
GLuint compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    std::fprintf(stderr, "ofVideoTexture: the Y'CbCr shader does not compile: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Made once, on first use, in the one GL context the process draws with.
Program& program() {
  static Program p;
  if (p.id != 0 || p.failed) return p;
  // A null shading-language version means the context offers no GLSL.
  const char* version = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  if (version == nullptr) {
    p.failed = true;
    std::fprintf(stderr, "ofVideoTexture: this GL has no shaders; Y'CbCr movies cannot be drawn\n");
    return p;
  }
  GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
  GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    p.failed = true;
    return p;
  }
  GLuint id = glCreateProgram();
  glAttachShader(id, vs);
  glAttachShader(id, fs);
  glLinkProgram(id);
  // Deleting attached shaders only flags them; GL frees them together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(id, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(id, sizeof(log) - 1, nullptr, log);
    std::fprintf(stderr, "ofVideoTexture: the Y'CbCr shader does not link: %s\n", log);
    glDeleteProgram(id);
    p.failed = true;
    return p;
  }
  p.id = id;
  // The sampler units never change, so they are set once here while the program is current.
  glUseProgram(id);
  glUniform1i(glGetUniformLocation(id, "lumaTexture"), 0);
  glUniform1i(glGetUniformLocation(id, "cbTexture"), 1);
  glUniform1i(glGetUniformLocation(id, "crTexture"), 2);
  glUseProgram(0);
  p.cbSelect = glGetUniformLocation(id, "cbSelect");
  p.crSelect = glGetUniformLocation(id, "crSelect");
  p.toRgb = glGetUniformLocation(id, "toRgb");
  p.offset = glGetUniformLocation(id, "offset");
  return p;
}

// One-hot vector: component 2 gives (0, 0, 1, 0), so the shader's dot product picks the texel's
// third channel.
void select(float out[4], int component) {
  for (int i = 0; i < 4; ++i) out[i] = i == component ? 1.0f : 0.0f;
}
}  // namespace

bool ofVideoTexture::loadData(const ofVideoPicture& pic) {
  // Because of the short-circuit order, single-plane pictures never build the shader. A rejected
  // picture clears every texture and returns false, so draw then shows nothing.
  if (pic.planes < 1 || pic.planes > 3 || pic.width <= 0 || pic.height <= 0 || (pic.planes > 1 && program().id == 0)) {
    clear();
    return false;
  }
  for (int i = 0; i < pic.planes; ++i) {
    const ofVideoPlane& p = pic.plane[i];
    texture[i].loadData(p.data, p.width, p.height, p.glFormat, p.rowPixels, p.glType, pic.opaque);
  }
  // Planes the new picture lacks are freed; going from 3 planes to 1 clears textures 1 and 2.
  for (int i = pic.planes; i < planes; ++i) texture[i].clear();
  planes = pic.planes;
  width = pic.width;
  height = pic.height;
  lumaPlane = pic.lumaPlane;
  cbPlane = pic.cbPlane;
  crPlane = pic.crPlane;
  select(cbSelect, pic.cbComponent);
  select(crSelect, pic.crComponent);
  std::memcpy(matrix, pic.matrix, sizeof(matrix));
  std::memcpy(offset, pic.offset, sizeof(offset));
  return true;
}

void ofVideoTexture::clear() {
  for (ofTexture& t : texture) t.clear();
  planes = width = height = 0;
}

void ofVideoTexture::draw(float x, float y, float w, float h) const {
  if (planes == 0) return;
  if (planes == 1) {
    texture[0].draw(x, y, w, h);
    return;
  }
  const Program& p = program();
  glUseProgram(p.id);
  const int sources[3] = {lumaPlane, cbPlane, crPlane};
  // Binding from unit 2 down to 0 leaves unit 0 active, so later ofTexture calls, which bind on
  // the active unit, still use it.
  for (int unit = 2; unit >= 0; --unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture[sources[unit]].getTextureId());
  }
  glUniform4fv(p.cbSelect, 1, cbSelect);
  glUniform4fv(p.crSelect, 1, crSelect);
  // GL_TRUE transposes on upload, so matrix is stored row by row: its first three values give R
  // from Y', Cb and Cr.
  glUniformMatrix3fv(p.toRgb, 1, GL_TRUE, matrix);
  glUniform3fv(p.offset, 1, offset);
  ofDrawTexturedQuad(x, y, w, h);
  // The same order again leaves unit 0 active once every unit is unbound.
  for (int unit = 2; unit >= 0; --unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glUseProgram(0);
}
