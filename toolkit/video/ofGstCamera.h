#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

// The GStreamer side of the camera: "<source> ! videoconvert ! capsfilter ! appsink", where the
// source is any GStreamer source description (a V4L2 device, or a synthetic source in tests).
class ofGstCamera {
 public:
  ofGstCamera() = default;
  ~ofGstCamera();
  ofGstCamera(const ofGstCamera&) = delete;
  ofGstCamera& operator=(const ofGstCamera&) = delete;

  // The source description for a device number: TAMBERLIN_CAMERA_SOURCE, or the V4L2 device.
  static std::string sourceFor(int deviceID);
  // True when TAMBERLIN_CAMERA_SOURCE replaces the V4L2 devices.
  static bool sourceIsSynthetic();
  // Prints the capture devices the device monitor finds, one line each, on standard output.
  static void printDevices();

  // Starts the source at the size it offers nearest to w x h and waits (bounded) for its first
  // frame. False, with the reason in `error`, when it cannot.
  bool open(const std::string& source, int w, int h, bool verbose, std::string& error);
  void close();
  bool isOpen() const { return pipeline != nullptr; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }

  // Copies the newest frame, if one arrived since the last call, into `rgb` as tightly packed
  // RGB rows, top row first, resized to width * height * 3. Main thread.
  bool takeFrame(std::vector<unsigned char>& rgb);
  // Logs a streaming error that came up since the last call, once.
  void pollBus();
  // Prints the controls of an open V4L2 device and their values; one line for other sources.
  void printControls() const;

 private:
  friend struct ofGstCameraCallbacks;
  bool chooseSize(GstElement* convert, int w, int h, int& outW, int& outH);
  std::string popError(unsigned timeoutMs);

  GstElement* pipeline = nullptr;
  std::string description;
  int width = 0;
  int height = 0;

  // The appsink callback runs on the streaming thread and only parks the newest sample here;
  // the main thread takes it in takeFrame.
  std::mutex mutex;
  std::condition_variable arrived;
  GstSample* latest = nullptr;
};
