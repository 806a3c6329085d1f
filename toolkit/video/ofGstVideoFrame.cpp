#include "ofGstVideoFrame.h"

#include <GL/gl.h>

#include <string>

namespace {
// Little-endian forms only: a 16-bit texel is uploaded in the machine's own byte order.
constexpr const char* kYcc8 = "I420, YV12, NV12, NV21, Y42B, NV16, Y444, NV24";
constexpr const char* kYccWide =
    "I420_10LE, I422_10LE, Y444_10LE, I420_12LE, I422_12LE, Y444_12LE, P010_10LE, P012_LE, P016_LE";
constexpr const char* kRgb = "RGBA, BGRA, RGBx, BGRx";

bool packedRgb(GstVideoFormat f, int& glFormat, bool& opaque) {
  switch (f) {
    case GST_VIDEO_FORMAT_RGBA:
      glFormat = GL_RGBA;
      opaque = false;
      return true;
    case GST_VIDEO_FORMAT_RGBx:
      glFormat = GL_RGBA;
      opaque = true;
      return true;
    case GST_VIDEO_FORMAT_BGRA:
      glFormat = GL_BGRA;
      opaque = false;
      return true;
    case GST_VIDEO_FORMAT_BGRx:
      glFormat = GL_BGRA;
      opaque = true;
      return true;
    default:
      return false;
  }
}

// The affine map from sampled texel values (0..1 of the texture's 8 or 16 bits) to R'G'B', as
// GStreamer's own converter computes it: range offsets and scales for the format's depth, then
// the stream's Y'CbCr matrix.
void conversion(const GstVideoInfo& info, int texelBits[3], float matrix[9], float offset[3]) {
  const GstVideoFormatInfo* finfo = info.finfo;
  gint off[GST_VIDEO_MAX_COMPONENTS] = {0};
  gint scale[GST_VIDEO_MAX_COMPONENTS] = {0};
  gst_video_color_range_offsets(info.colorimetry.range, finfo, off, scale);
  gdouble kr = 0.299, kb = 0.114;
  if (!gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb)) {
    // An unknown matrix: what GStreamer assumes for the picture's size.
    GstVideoColorMatrix fallback = info.height >= 720 ? GST_VIDEO_COLOR_MATRIX_BT709 : GST_VIDEO_COLOR_MATRIX_BT601;
    gst_video_color_matrix_get_Kr_Kb(fallback, &kr, &kb);
  }
  double kg = 1.0 - kr - kb;
  // Y', Pb, Pr (Pb and Pr in -0.5..0.5) to R'G'B'.
  const double m[9] = {1, 0, 2 * (1 - kr), 1, -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg, 1, 2 * (1 - kb), 0};
  // Sampled s gives the code value s * k; Y'/Pb/Pr = (code - off) / scale.
  double gain[3], shift[3];
  for (int c = 0; c < 3; ++c) {
    double full = static_cast<double>((1u << texelBits[c]) - 1);
    double k = full / static_cast<double>(1u << GST_VIDEO_FORMAT_INFO_SHIFT(finfo, c));
    double sc = scale[c] > 0 ? scale[c] : 1;
    gain[c] = k / sc;
    shift[c] = -off[c] / sc;
  }
  for (int r = 0; r < 3; ++r) {
    double o = 0;
    for (int c = 0; c < 3; ++c) {
      matrix[r * 3 + c] = static_cast<float>(m[r * 3 + c] * gain[c]);
      o += m[r * 3 + c] * shift[c];
    }
    offset[r] = static_cast<float>(o);
  }
}
}  // namespace

GstCaps* ofGstMovieSinkCaps() {
  std::string desc = std::string("video/x-raw, format=(string){ ") + kYcc8 + ", " + kYccWide + ", " + kRgb + " }";
  return gst_caps_from_string(desc.c_str());
}

bool ofGstDescribeFrame(const GstVideoFrame& frame, ofVideoPicture& pic) {
  const GstVideoInfo& info = frame.info;
  GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  pic = ofVideoPicture();
  pic.width = GST_VIDEO_INFO_WIDTH(&info);
  pic.height = GST_VIDEO_INFO_HEIGHT(&info);
  int glFormat = 0;
  if (packedRgb(format, glFormat, pic.opaque)) {
    ofVideoPlane& p = pic.plane[0];
    p.data = GST_VIDEO_FRAME_PLANE_DATA(&frame, 0);
    p.width = pic.width;
    p.height = pic.height;
    p.rowPixels = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) / 4;
    p.glFormat = glFormat;
    p.glType = GL_UNSIGNED_BYTE;
    pic.planes = 1;
    return GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) % 4 == 0;
  }
  const GstVideoFormatInfo* finfo = info.finfo;
  if (!GST_VIDEO_FORMAT_INFO_IS_YUV(finfo) || GST_VIDEO_FORMAT_INFO_N_COMPONENTS(finfo) != 3) return false;
  int planes = static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&frame));
  if (planes < 2 || planes > 3 || GST_VIDEO_FORMAT_INFO_IS_TILED(finfo)) return false;
  for (int i = 0; i < planes; ++i) {
    // Texel components per plane: one, or two in a semi-planar plane (Cb and Cr side by side).
    int comps = 0;
    for (int c = 0; c < 3; ++c) comps += GST_VIDEO_FORMAT_INFO_PLANE(finfo, c) == static_cast<guint>(i) ? 1 : 0;
    if (comps < 1 || comps > 2) return false;
  }
  bool wide = GST_VIDEO_FORMAT_INFO_BITS(finfo) > 8 || GST_VIDEO_FORMAT_INFO_DEPTH(finfo, 0) > 8;
  if (wide && G_BYTE_ORDER != G_LITTLE_ENDIAN) return false;
  int texelBytes = wide ? 2 : 1;
  int texelBits[3];
  for (int c = 0; c < 3; ++c) {
    int plane = static_cast<int>(GST_VIDEO_FORMAT_INFO_PLANE(finfo, c));
    ofVideoPlane& p = pic.plane[plane];
    int pstride = GST_VIDEO_FORMAT_INFO_PSTRIDE(finfo, c);
    int comps = pstride / texelBytes;
    if (comps < 1 || comps > 2 || pstride % texelBytes != 0) return false;
    int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    if (stride % pstride != 0) return false;
    p.data = GST_VIDEO_FRAME_PLANE_DATA(&frame, plane);
    p.width = GST_VIDEO_FRAME_COMP_WIDTH(&frame, c);
    p.height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c);
    p.rowPixels = stride / pstride;
    p.glFormat = comps == 2 ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
    p.glType = wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // The component's place in its texel: the first (luminance) or the second (alpha). Of two
    // sharing a plane, the one at the larger offset is second (the offsets' units differ between
    // formats: bytes for NV12, other units for P010).
    int component = 0;
    for (int o = 0; o < 3; ++o) {
      if (o != c && GST_VIDEO_FORMAT_INFO_PLANE(finfo, o) == static_cast<guint>(plane) &&
          GST_VIDEO_FORMAT_INFO_POFFSET(finfo, o) < GST_VIDEO_FORMAT_INFO_POFFSET(finfo, c)) {
        component = 3;
      }
    }
    if (c == 0) {
      pic.lumaPlane = plane;
      if (component != 0) return false;
    } else if (c == 1) {
      pic.cbPlane = plane;
      pic.cbComponent = component;
    } else {
      pic.crPlane = plane;
      pic.crComponent = component;
    }
    texelBits[c] = wide ? 16 : 8;
  }
  pic.planes = planes;
  conversion(info, texelBits, pic.matrix, pic.offset);
  return true;
}

bool ofGstFrameToRGBA(const GstVideoFrame& frame, std::vector<unsigned char>& rgba) {
  const GstVideoInfo& in = frame.info;
  int w = GST_VIDEO_INFO_WIDTH(&in), h = GST_VIDEO_INFO_HEIGHT(&in);
  if (w <= 0 || h <= 0) return false;
  GstVideoInfo out;
  gst_video_info_set_format(&out, GST_VIDEO_FORMAT_RGBA, static_cast<guint>(w), static_cast<guint>(h));
  out.fps_n = in.fps_n;
  out.fps_d = in.fps_d;
  out.par_n = in.par_n;
  out.par_d = in.par_d;
  out.interlace_mode = in.interlace_mode;
  rgba.resize(static_cast<size_t>(GST_VIDEO_INFO_SIZE(&out)));
  GstVideoConverter* conv = gst_video_converter_new(const_cast<GstVideoInfo*>(&in), &out, nullptr);
  if (conv == nullptr) return false;
  GstVideoFrame dest{};
  dest.info = out;
  for (guint i = 0; i < GST_VIDEO_INFO_N_PLANES(&out); ++i) {
    dest.data[i] = rgba.data() + GST_VIDEO_INFO_PLANE_OFFSET(&out, i);
  }
  gst_video_converter_frame(conv, &frame, &dest);
  gst_video_converter_free(conv);
  return GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) == w * 4;
}
