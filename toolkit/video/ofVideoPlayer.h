#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ofBackgroundWork.h"
#include "ofConstants.h"
#include "ofMovieFrameRecord.h"
#include "ofVideoTexture.h"

class ofGstMovie;  // the GStreamer movie backend

// A movie player. A new player has no backend; each load makes a fresh one. Copies made before
// the first load share the backend and the texture (counted). Until a movie is loaded, the
// playback settings do nothing; each load starts with the defaults (not paused, speed 1, full
// volume, stopped on its first frame).
//
// Loading and unloading wait for the decoder (a large file, a slow server), so both run off
// the main thread: a load on a thread of its own, whose movie is put in place by pollLoad on
// the main thread; an unloaded movie is closed on a thread of its own too.
class ofVideoPlayer {
 public:
  ofVideoPlayer();
  virtual ~ofVideoPlayer();
  ofVideoPlayer(const ofVideoPlayer&) = default;
  ofVideoPlayer& operator=(const ofVideoPlayer&) = default;

  // A name in the data folder or a network name (http://, rtsp://). Unloads the movie held
  // before. On success the first frame is ready to draw before play.
  // Waits for the outcome.
  bool loadMovie(const std::string& name);
  // Unloads the movie held and starts loading the named one without waiting; meanwhile the
  // player holds no movie. pollLoad tells the outcome once, the first time it is known, and
  // then holds the new movie; waitLoad waits for it. cancelLoad gives up a load in progress
  // (its thread releases what it made), as does close.
  void startLoad(const std::string& name);
  ofLoadState pollLoad();
  ofLoadState waitLoad();
  void cancelLoad();
  bool isLoading() const { return loading != nullptr; }
  void close();
  bool isLoaded() const;

  // Per-frame work on the main thread: takes the newest decoded frame and, while texture use
  // is on, uploads it; reads the end of the movie. update and idleMovie do the same.
  void update();
  void idleMovie();

  void play();
  void stop();
  void setPaused(bool paused);
  void setSpeed(float speed);
  void setVolume(int volume);    // 0..255, values outside are limited
  void setLoopState(int state);  // OF_LOOP_NONE or OF_LOOP_NORMAL
  void setFrame(int frame);      // 0-based; after it the picture shown is that frame
  void setPosition(float pct);

  int getTotalNumFrames() const;
  int getCurrentFrame() const;
  float getPosition() const;
  float getDuration() const;
  float getSpeed() const;
  int getVolume() const;  // as the movie's pipeline holds it, 0..255
  int getLoopState() const;
  bool getIsMovieDone() const;
  bool isPlaying() const;
  bool isPaused() const;
  bool isFrameNew() const;
  float getWidth() const;
  float getHeight() const;
  // The newest decoded frame, RGBA rows top first (converted on the CPU when asked for; drawing
  // does not need it); null before the first frame.
  const unsigned char* getPixels() const;

  // Every frame the decoder handed over since the last call (after recordFrames(true)), with
  // when it was due and which pass of the movie it belongs to; for checking what was played.
  void recordFrames(bool on);
  std::vector<ofMovieFrameRecord> takeFrameRecords();

  void setUseTexture(bool use);
  bool isUsingTexture() const { return useTexture; }

  // Draws the last uploaded frame; nothing when no movie is loaded.
  void draw(float x, float y);
  void draw(float x, float y, float w, float h);

 private:
  struct Load;
  // Unloads the movie held: on a thread of its own unless a copy of this player shares it.
  void releaseBackend();

  std::shared_ptr<Load> loading;
  std::shared_ptr<ofGstMovie> backend;
  std::shared_ptr<ofVideoTexture> texture;
  bool useTexture = true;
  bool frameNew = false;
};
