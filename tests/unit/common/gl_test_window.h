#pragma once

// One freeglut window per test process, set up so that one unit is one pixel with the origin at
// the top left; made on the first call, later calls only make its context current.
void openTestWindow(const char* title, int width, int height);

// The RGB of window pixel x, y (top-left origin) in the back buffer of the last draw.
struct TestPixel {
  unsigned char r, g, b;
};
TestPixel readTestPixel(int x, int y);
