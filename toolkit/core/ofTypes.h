/*
 * Plain float value types for 3D points and axis-aligned rectangles, with every constructor
 * argument defaulting to zero.
 */
#pragma once

class ofPoint {
 public:
  ofPoint(float x_ = 0, float y_ = 0, float z_ = 0) : x(x_), y(y_), z(z_) {}
  float x, y, z;
};

class ofRectangle {
 public:
  ofRectangle(float x_ = 0, float y_ = 0, float w = 0, float h = 0) : x(x_), y(y_), width(w), height(h) {}
  float x, y, width, height;
};
