/*
 * Keeps one freeglut window per process in windowId and windowHeight. openTestWindow creates it on
 * the first call, and every call resets the viewport and projection to top-left pixel units.
 * readTestPixel flips y using the height from that first call.
 */
#include "gl_test_window.h"

#include <GL/freeglut.h>

namespace {
int windowId = 0;
int windowHeight = 0;
}  // namespace

void openTestWindow(const char* title, int width, int height) {
  if (windowId == 0) {
    int argc = 1;
    char name[] = "unit_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(width, height);
    windowId = glutCreateWindow(title);
    glutDisplayFunc([] {});
    glutMainLoopEvent();
    windowHeight = height;
  }
  glutSetWindow(windowId);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor4ub(255, 255, 255, 255);
}

TestPixel readTestPixel(int x, int y) {
  unsigned char p[4] = {0, 0, 0, 0};
  glReadBuffer(GL_BACK);
  glReadPixels(x, windowHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2]};
}
