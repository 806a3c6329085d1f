#pragma once
#include <gst/gst.h>
#include <gst/video/video.h>

#include <vector>

#include "ofVideoTexture.h"

// The formats a movie's appsink takes: the Y'CbCr layouts decoders produce, drawn through a
// shader, and packed RGB where a decoder offers nothing else. GStreamer converts on the CPU
// only what is in none of them.
GstCaps* ofGstMovieSinkCaps();

// Describes a mapped frame's planes in place (no copy): the picture is valid while the frame
// stays mapped. False for a format outside ofGstMovieSinkCaps().
bool ofGstDescribeFrame(const GstVideoFrame& frame, ofVideoPicture& picture);

// The frame as tightly packed RGBA rows, top first, converted on the CPU as GStreamer's own
// converter does; for callers that read pixels, not for drawing.
bool ofGstFrameToRGBA(const GstVideoFrame& frame, std::vector<unsigned char>& rgba);
