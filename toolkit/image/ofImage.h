#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ofBackgroundWork.h"
#include "ofConstants.h"
#include "ofTexture.h"

// An 8-bit image: pixels in memory (RGB, RGBA or gray, top row first) and, while texture use
// is on, a texture for drawing. Only the unsigned char form is built.
template <typename PixelType>
class ofImage_ {
 public:
  ofImage_();
  virtual ~ofImage_();
  // A deep copy: own pixels and, when texture use is on and pixels exist, an own texture.
  ofImage_(const ofImage_& other);
  ofImage_& operator=(const ofImage_& other);

  // PNG, JPEG, BMP, GIF and TIFF from the data folder, or an http:// name. False for a
  // missing, corrupt or oversized file; the image then holds nothing.
  bool loadImage(const std::string& fileName);
  // The same without waiting: the image is emptied at once and decoded on a thread of its own;
  // pollLoad, on the main thread, tells the outcome once, the first time it is known, and puts
  // the pixels in place. cancelLoad gives it up (as do clear and another load).
  void startLoad(const std::string& fileName);
  ofLoadState pollLoad();
  ofLoadState waitLoad();
  void cancelLoad();
  bool isLoading() const { return loading != nullptr; }
  void setFromPixels(const PixelType* pixels, int w, int h, ofImageType type);

  // Frees pixels and texture; the size becomes 0 and texture use is switched on again.
  void clear();
  void setUseTexture(bool use);
  bool isUsingTexture() const { return useTexture; }
  bool isAllocated() const { return !pixels.empty(); }

  // The image is drawn through its texture only: nothing is drawn while texture use is off.
  // The texture is uploaded at the first draw after the pixels changed, so loading needs no
  // GL context; draw on the main thread.
  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

  float getWidth() const { return static_cast<float>(width); }
  float getHeight() const { return static_cast<float>(height); }
  ofImageType getImageType() const { return type; }
  int getBytesPerPixel() const;
  const PixelType* getPixels() const { return pixels.empty() ? nullptr : pixels.data(); }

 private:
  // Uploads the pixels when they changed since the last upload, a band of rows per call, so
  // that a large picture never holds up a frame for long; true once the whole picture is in the
  // texture. Main thread, GL context current.
  bool syncTexture();
  void clearPixels();  // like clear(), but keeps texture use as it is

  std::vector<PixelType> pixels;
  int width = 0;
  int height = 0;
  ofImageType type = OF_IMAGE_UNDEFINED;
  bool useTexture = true;
  bool textureDirty = false;
  int uploadedRows = 0;
  std::unique_ptr<ofTexture> texture;
  struct Load;
  std::shared_ptr<Load> loading;  // not copied: a copy has no load of its own in progress
};

using ofImage = ofImage_<unsigned char>;
