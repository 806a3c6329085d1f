/*
 * One contour as filled in by ofxCvContourFinder, where nPts is set to pts.size().
 */
#pragma once
#include <vector>

#include "ofTypes.h"

class ofxCvBlob {
 public:
  float area = 0;
  float length = 0;
  ofRectangle boundingRect;
  ofPoint centroid;
  bool hole = false;
  std::vector<ofPoint> pts;
  int nPts = 0;
};
