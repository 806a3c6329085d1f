#pragma once
#include <cstdint>

// One frame a movie's decoder handed to the player, as GStreamer's streaming thread saw it.
struct ofMovieFrameRecord {
  int frame;           // the frame's number in the movie
  uint32_t pass;       // the seek that started the pass it belongs to
  bool preroll;        // handed over while held (after a load or a seek), not played
  double runningTime;  // when the pipeline's clock was due to show it, in seconds
  double deliveredAt;  // monotonic clock when it arrived, in seconds
};
