#pragma once

class ofVideoGrabber;

// The camera view of one slot: where and how large the one camera is shown, and whether.
class oscGrabberLayer {
 public:
  explicit oscGrabberLayer(ofVideoGrabber* c);

  void enable();
  void setRender(int v);
  void clear();
  void resetSize();
  void draw();

  int x;
  int y;
  int width;
  int height;
  bool render;
  ofVideoGrabber* grabber;
};
