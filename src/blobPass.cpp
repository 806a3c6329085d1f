/*
 * Turns one camera frame into blobs by running the caller's images through a fixed chain: color,
 * gray, background difference, threshold, contours. The caller owns every image and keeps them
 * between frames.
 */
#include "blobPass.h"

int findBlobs(const unsigned char* frame, float width, float height, int threshold, bool& learnBackground,
              ofxCvColorImage& colorImage, ofxCvGrayscaleImage& grayImage, ofxCvGrayscaleImage& grayBackground,
              ofxCvGrayscaleImage& grayDifference, ofxCvContourFinder& contourFinder) {
  colorImage.setFromPixels(frame, static_cast<int>(width), static_cast<int>(height));
  grayImage = colorImage;
  if (learnBackground) {
    grayBackground = grayImage;
    learnBackground = false;
  }
  grayDifference.absDiff(grayBackground, grayImage);
  grayDifference.threshold(threshold, false);

  // The float product over 3.0 is truncated, so 640 x 480 gives 102400.
  int maxArea = static_cast<int>(width * height / 3.0);
  return contourFinder.findContours(grayDifference, 20, maxArea, 10, true, true);
}
