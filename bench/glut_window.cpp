// The start-up peer: opens an 800 x 600 GLUT window at 20, 20, clears it to red and shows that
// frame, prints "shown" and stays until it is ended.
#include <GL/freeglut.h>

#include <cstdio>

namespace {
void display() {
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glutSwapBuffers();
  glFinish();
  std::puts("shown");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
  glutInitWindowSize(800, 600);
  glutInitWindowPosition(20, 20);
  glutCreateWindow("glut-window-peer");
  glutDisplayFunc(display);
  glutMainLoop();
  return 0;
}
