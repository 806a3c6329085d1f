// The start-up peer: opens an 800 x 600 GLUT window, draws and shows one cleared frame,
// prints "shown" and exits.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

namespace {
void display() {
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glutSwapBuffers();
  glFinish();
  std::puts("shown");
  std::fflush(stdout);
  std::exit(0);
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
