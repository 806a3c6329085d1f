#include <unistd.h>

#include <cstdio>

#include "ofMain.h"
#include "testApp.h"

int main() {
  // A terminal gets every line as it is written. A pipe or file gets the lines in one write per
  // frame (the frame loop flushes), so that a burst of echoed messages does not cost one
  // system call a line.
  if (isatty(fileno(stdout))) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
  } else {
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  }

  ofAppGlutWindow window;
  ofSetupOpenGL(&window, 800, 600, OF_WINDOW);
  ofRunApp(new testApp());
  return 0;
}
