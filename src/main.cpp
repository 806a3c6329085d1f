#include "ofMain.h"
#include "testApp.h"

int main() {
  // Controllers and tests read the console as it is written.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  ofAppGlutWindow window;
  ofSetupOpenGL(&window, 800, 600, OF_WINDOW);
  ofRunApp(new testApp());
  return 0;
}
