#pragma once
#include <vector>

#include "ofxCvBlob.h"

class ofxCvGrayscaleImage;

class ofxCvContourFinder {
 public:
  ofxCvContourFinder();
  virtual ~ofxCvContourFinder();

  // Traces the regions of non-zero pixels of a copy of input (holes give contours of their
  // own when findHoles); keeps contours whose |area| is strictly between minArea and maxArea,
  // largest first, at most nConsidered; returns nBlobs. Straight runs are stored as their
  // end points when useApproximation.
  int findContours(ofxCvGrayscaleImage& input, int minArea, int maxArea, int nConsidered, bool findHoles,
                   bool useApproximation = true);

  // Bounding boxes in 221, 0, 204, then contours in 0, 255, 255, placed at x, y and scaled
  // from the searched image's size to w x h; the drawing style is restored afterwards.
  void draw(float x, float y, float w, float h);
  void draw(float x = 0, float y = 0);

  std::vector<ofxCvBlob> blobs;
  int nBlobs = 0;

 private:
  int searchedWidth = 0;
  int searchedHeight = 0;
};
