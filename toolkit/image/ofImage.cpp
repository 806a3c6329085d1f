/*
 * Holds an 8-bit image's pixels in memory, loads them on a background thread and uploads them
 * lazily to a texture in bands while drawing. startLoad hands a shared Load record to
 * ofRunInBackground. The thread decodes, sets done under the record's mutex and notifies. pollLoad
 * or waitLoad on the owning thread then moves the result into the image. Any change of pixels sets
 * textureDirty, and the next draw's syncTexture reallocates the texture and uploads a band of rows
 * per call until every row is in. cancelLoad only raises the flag and drops the image's reference,
 * so the thread finishes on its own.
 */
#include "ofImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ofImageDecoder.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {

// 0 marks a type with no pixel layout; setFromPixels rejects it.
int channelsOf(ofImageType type) {
  switch (type) {
    case OF_IMAGE_GRAYSCALE:
      return 1;
    case OF_IMAGE_COLOR:
      return 3;
    case OF_IMAGE_COLOR_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// Anything that is not gray or RGBA, undefined included, is allocated as RGB.
int glFormatOf(ofImageType type) {
  switch (type) {
    case OF_IMAGE_GRAYSCALE:
      return GL_LUMINANCE;
    case OF_IMAGE_COLOR_ALPHA:
      return GL_RGBA;
    default:
      return GL_RGB;
  }
}

}  // namespace

// A load in progress, shared by the image and the load's thread. The thread alone touches the
// result until `done`.
template <typename PixelType>
struct ofImage_<PixelType>::Load {
  std::string path;
  // Read by the fetch while it runs, so it is atomic rather than guarded by the mutex.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by mutex. ok, decoded and error are written in the same locked step, so once done is
  // seen they are complete and are not written again.
  bool done = false;
  bool ok = false;
  ofDecodedImage decoded;
  std::string error;
};

template <typename PixelType>
ofImage_<PixelType>::ofImage_() = default;

template <typename PixelType>
ofImage_<PixelType>::~ofImage_() {
  // Cancels rather than waits, so destroying an image with a load still running does not block.
  cancelLoad();
}

// The texture is not copied: textureDirty makes the copy's first draw build its own texture from
// the pixels. A load in progress stays with the source.
template <typename PixelType>
ofImage_<PixelType>::ofImage_(const ofImage_& other)
    : pixels(other.pixels),
      width(other.width),
      height(other.height),
      type(other.type),
      useTexture(other.useTexture),
      textureDirty(!other.pixels.empty()) {}

template <typename PixelType>
ofImage_<PixelType>& ofImage_<PixelType>::operator=(const ofImage_& other) {
  if (this == &other) return *this;
  cancelLoad();
  pixels = other.pixels;
  width = other.width;
  height = other.height;
  type = other.type;
  useTexture = other.useTexture;
  // With texture use off, or with nothing to draw, the old texture is dropped; otherwise it is
  // kept and reallocated by the next upload.
  if (pixels.empty() || !useTexture) texture.reset();
  textureDirty = !pixels.empty();
  return *this;
}

template <typename PixelType>
int ofImage_<PixelType>::getBytesPerPixel() const {
  return channelsOf(type) * static_cast<int>(sizeof(PixelType));
}

template <typename PixelType>
bool ofImage_<PixelType>::loadImage(const std::string& fileName) {
  startLoad(fileName);
  // Takes the same background path and then blocks; true only when the outcome is Loaded.
  return waitLoad() == ofLoadState::Loaded;
}

template <typename PixelType>
void ofImage_<PixelType>::startLoad(const std::string& fileName) {
  cancelLoad();
  // The texture is kept for the next picture: one of the same size and type goes up into it
  // without a new allocation, which a software renderer makes wait for the frame in hand.
  std::unique_ptr<ofTexture> keep = std::move(texture);
  // clearPixels frees the texture, so it is held aside across the call.
  clearPixels();
  texture = std::move(keep);
  auto job = std::make_shared<Load>();
  // An empty name stays empty, so the thread reports it instead of resolving it against the data
  // folder.
  job->path = fileName.empty() ? std::string() : ofToDataPath(fileName);
  loading = job;
  // The lambda holds its own reference to job, so the record outlives a cancel or the image's
  // destruction.
  ofRunInBackground([job]() {
    ofDecodedImage decoded;
    std::string error;
    bool ok = false;
    if (job->path.empty()) {
      error = "an empty name";
    } else {
      ok = ofDecodeImageFile(job->path, decoded, error, &job->cancel);
    }
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      job->done = true;
      job->ok = ok;
      job->decoded = std::move(decoded);
      job->error = std::move(error);
    }
    job->ended.notify_all();
  });
}

template <typename PixelType>
ofLoadState ofImage_<PixelType>::pollLoad() {
  if (!loading) return ofLoadState::None;
  std::shared_ptr<Load> job = loading;
  {
    std::lock_guard<std::mutex> lock(job->mutex);
    // Still running: the load stays registered and a later poll asks again.
    if (!job->done) return ofLoadState::Pending;
  }
  // Dropped before reporting, so the outcome is returned once; later polls answer None.
  loading.reset();
  if (!job->ok) {
    ofLog(OF_LOG_ERROR, "ofImage: cannot load \"%s\": %s", job->path.c_str(), job->error.c_str());
    return ofLoadState::Failed;
  }
  // The texture kept by startLoad stays in place; textureDirty makes the next draw reallocate and
  // upload into it.
  pixels = std::move(job->decoded.pixels);
  width = job->decoded.width;
  height = job->decoded.height;
  type = job->decoded.type;
  textureDirty = true;
  ofLog(OF_LOG_VERBOSE, "ofImage: loaded \"%s\" (%d x %d, %d channels)", job->path.c_str(), width, height,
        channelsOf(type));
  return ofLoadState::Loaded;
}

template <typename PixelType>
ofLoadState ofImage_<PixelType>::waitLoad() {
  if (!loading) return ofLoadState::None;
  {
    std::unique_lock<std::mutex> lock(loading->mutex);
    // The predicate covers spurious wakeups and a done that was set before the wait began.
    loading->ended.wait(lock, [this] { return loading->done; });
  }
  return pollLoad();
}

template <typename PixelType>
void ofImage_<PixelType>::cancelLoad() {
  if (!loading) return;
  // In the decoder the flag reaches only the fetch of an http name; a file read and decode run to
  // the end, and their result is dropped with the record.
  loading->cancel = true;
  ofLog(OF_LOG_NOTICE, "ofImage: load of \"%s\" given up", loading->path.c_str());
  // The thread still holds the load and frees what it decoded.
  loading.reset();
}

template <typename PixelType>
void ofImage_<PixelType>::setFromPixels(const PixelType* source, int w, int h, ofImageType newType) {
  int channels = channelsOf(newType);
  // Example: newType OF_IMAGE_UNDEFINED gives 0 channels and empties the image, just as a null
  // source does.
  if (source == nullptr || w <= 0 || h <= 0 || channels == 0) {
    ofLog(OF_LOG_WARNING, "ofImage: setFromPixels with no pixels, a size of 0 or an unknown type");
    clearPixels();
    return;
  }
  // Built aside first: the source may be this image's own buffer.
  std::vector<PixelType> copy(source, source + static_cast<size_t>(w) * h * channels);
  pixels.swap(copy);
  width = w;
  height = h;
  type = newType;
  textureDirty = true;
}

template <typename PixelType>
void ofImage_<PixelType>::clearPixels() {
  // Swapping with an empty vector releases the capacity, which clear() alone would keep.
  std::vector<PixelType>().swap(pixels);
  width = height = 0;
  type = OF_IMAGE_UNDEFINED;
  texture.reset();
  textureDirty = false;
}

template <typename PixelType>
void ofImage_<PixelType>::clear() {
  cancelLoad();
  clearPixels();
  useTexture = true;
}

template <typename PixelType>
void ofImage_<PixelType>::setUseTexture(bool use) {
  if (use == useTexture) return;
  useTexture = use;
  // The texture is given back while unused; switching on again uploads the current pixels.
  if (!use) texture.reset();
  // Dirty only when there is something to upload; with no pixels, draw returns before any texture
  // is made.
  textureDirty = use && !pixels.empty();
}

template <typename PixelType>
bool ofImage_<PixelType>::syncTexture() {
  if (textureDirty) {
    textureDirty = false;
    // A fresh allocation restarts the banded upload from the top row.
    uploadedRows = 0;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // A maxSize of 0 (the query gave nothing) skips the check rather than refusing every image.
    if (maxSize > 0 && (width > maxSize || height > maxSize)) {
      ofLog(OF_LOG_WARNING, "ofImage: %d x %d is larger than the largest texture (%d); not drawn", width, height,
            maxSize);
      texture.reset();
      return false;
    }
    if (!texture) texture = std::make_unique<ofTexture>();
    texture->allocate(width, height, glFormatOf(type));
  }
  // After a refused size there is no texture, and nothing is drawn until new pixels set
  // textureDirty again.
  if (!texture) return false;
  if (uploadedRows < height) {
    // About 2 MB a frame: a 4K picture goes up in a dozen frames instead of stopping one for
    // a tenth of a second and more.
    constexpr size_t kBandBytes = 2u << 20;
    size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(getBytesPerPixel());
    // Example: a 3840-wide RGB row is 11,520 bytes, so 2,097,152 / 11,520 gives 182 rows a call,
    // and 2160 rows take 12 calls. The floor of 1 keeps a single row over 2 MB moving.
    int rows = static_cast<int>(std::max<size_t>(1, kBandBytes / std::max<size_t>(rowBytes, 1)));
    rows = std::min(rows, height - uploadedRows);
    texture->loadRows(reinterpret_cast<const unsigned char*>(pixels.data()), uploadedRows, rows);
    uploadedRows += rows;
  }
  // draw shows the texture only once this is true, so a partly uploaded picture is never shown.
  return uploadedRows >= height;
}

template <typename PixelType>
void ofImage_<PixelType>::draw(float x, float y) {
  draw(x, y, static_cast<float>(width), static_cast<float>(height));
}

template <typename PixelType>
void ofImage_<PixelType>::draw(float x, float y, float w, float h) {
  if (!useTexture || pixels.empty()) return;
  // Nothing is drawn during the frames the upload takes.
  if (syncTexture()) texture->draw(x, y, w, h);
}

// The member definitions live only in this file, so only unsigned char images link.
template class ofImage_<unsigned char>;
