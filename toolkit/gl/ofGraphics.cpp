/*
 * Keeps the drawing style (colour, fill, blending) and the background in file-level state, and
 * mirrors colour and blending into immediate-mode GL as they change. It draws rectangles and line
 * strips in window pixels, and ofPushStyle and ofPopStyle save and restore the style on a stack.
 */
#include "ofGraphics.h"

#include <GL/gl.h>

#include <vector>

namespace {
struct Style {
  int r = 255, g = 255, b = 255, a = 255;
  bool fill = true;
  bool blending = false;
};
Style style;
std::vector<Style> styleStack;
// About 199 out of 255 per colour channel, fully opaque.
float background[4] = {0.78f, 0.78f, 0.78f, 1.0f};
}  // namespace

void ofBackground(int r, int g, int b, int a) {
  background[0] = r / 255.0f;
  background[1] = g / 255.0f;
  background[2] = b / 255.0f;
  background[3] = a / 255.0f;
}

void ofGetBackground(float rgba[4]) {
  for (int i = 0; i < 4; ++i) rgba[i] = background[i];
}

void ofSetColor(int r, int g, int b, int a) {
  style.r = r;
  style.g = g;
  style.b = b;
  style.a = a;
  // Values outside 0..255 wrap when cast to GLubyte, so 256 becomes 0.
  glColor4ub(static_cast<GLubyte>(r), static_cast<GLubyte>(g), static_cast<GLubyte>(b), static_cast<GLubyte>(a));
}

// Example: 0xFF8000 gives 255, 128, 0, with alpha at its default of 255.
void ofSetHexColor(int hexColor) { ofSetColor((hexColor >> 16) & 0xff, (hexColor >> 8) & 0xff, hexColor & 0xff); }

void ofEnableAlphaBlending() {
  style.blending = true;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void ofDisableAlphaBlending() {
  style.blending = false;
  glDisable(GL_BLEND);
}

void ofFill() { style.fill = true; }
void ofNoFill() { style.fill = false; }

void ofPushStyle() { styleStack.push_back(style); }

void ofPopStyle() {
  // Popping an empty stack changes nothing.
  if (styleStack.empty()) return;
  Style saved = styleStack.back();
  styleStack.pop_back();
  style.fill = saved.fill;
  // Goes through the setters so that GL colour and blend state match the restored style, not only
  // the saved fields.
  ofSetColor(saved.r, saved.g, saved.b, saved.a);
  if (saved.blending) {
    ofEnableAlphaBlending();
  } else {
    ofDisableAlphaBlending();
  }
}

void ofRect(float x, float y, float w, float h) {
  if (style.fill) {
    glBegin(GL_QUADS);
  } else {
    // Outline on pixel centres so that a w x h box covers exactly its border pixels.
    x += 0.5f;
    // Example: a 4 x 4 box at 10, 10 runs from 10.5 to 13.5, covering pixels 10 to 13.
    y += 0.5f;
    w -= 1.0f;
    h -= 1.0f;
    glBegin(GL_LINE_LOOP);
  }
  glVertex2f(x, y);
  glVertex2f(x + w, y);
  glVertex2f(x + w, y + h);
  glVertex2f(x, y + h);
  glEnd();
}

void ofDrawLineStrip(const std::vector<ofPoint>& points, float offsetX, float offsetY, float scaleX, float scaleY) {
  if (points.empty()) return;
  glBegin(GL_LINE_STRIP);
  // Each point moves to its pixel's centre before scaling, so point 3 at scale 2 lands at 7 plus
  // the offset.
  for (const ofPoint& p : points) glVertex2f(offsetX + (p.x + 0.5f) * scaleX, offsetY + (p.y + 0.5f) * scaleY);
  glEnd();
}

void ofSetupScreen(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // With bottom set to height and top to 0, y runs downward from the top left.
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
}
