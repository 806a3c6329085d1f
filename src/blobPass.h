#pragma once
#include "ofxCvColorImage.h"
#include "ofxCvContourFinder.h"
#include "ofxCvGrayscaleImage.h"

// The difference threshold a new server starts with, in gray levels.
constexpr int kBlobThreshold = 80;

// The image work of one blob pass, on a camera frame of width x height pixels (3 bytes each, red,
// green, blue, rows top first): the frame into colorImage and, in gray, grayImage; grayImage
// becomes the background while learnBackground is true (then it is cleared); grayDifference gets
// the difference from the background, thresholded to 0 or 255; contourFinder gets its blobs, at
// most 10, largest first, with areas above 20 and below a third of the frame. The images must be
// allocated at the frame's size. Returns the number of blobs.
int findBlobs(const unsigned char* frame, float width, float height, int threshold, bool& learnBackground,
              ofxCvColorImage& colorImage, ofxCvGrayscaleImage& grayImage, ofxCvGrayscaleImage& grayBackground,
              ofxCvGrayscaleImage& grayDifference, ofxCvContourFinder& contourFinder);
