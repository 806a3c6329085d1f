#include "ofGstCodecMap.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

// A pass-through element that changes only the media type of its caps, keeping every field
// (size, frame rate, codec data): the demuxer's "video/x-gst-fourcc-XXXX" becomes the type the
// decoder reads. The buffers go through untouched.
namespace {

struct Recaps {
  GstBaseTransform parent;
  gchar* media;  // the media type given downstream
  gchar* from;   // the media type taken upstream (the first one seen)
};
struct RecapsClass {
  GstBaseTransformClass parent;
};

GType recapsType();

GstCaps* renamed(GstCaps* caps, const gchar* media) {
  GstCaps* out = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    gst_structure_set_name(s, media);
    // DNxHR is studio range unless the file says otherwise; without a word the decoder would
    // take it as full range and every picture would lose its contrast.
    if (!gst_structure_has_field(s, "colorimetry"))
      gst_structure_set(s, "colorimetry", G_TYPE_STRING, "bt709", nullptr);
    gst_caps_append_structure(out, s);
  }
  return out;
}

GstCaps* recapsTransformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  auto* self = reinterpret_cast<Recaps*>(trans);
  GstCaps* out;
  if (gst_caps_is_any(caps)) {
    out = gst_caps_ref(caps);
  } else if (direction == GST_PAD_SINK) {
    if (self->from == nullptr && gst_caps_get_size(caps) > 0)
      self->from = g_strdup(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    out = renamed(caps, self->media != nullptr ? self->media : "unknown/unknown");
  } else {
    out = self->from != nullptr ? renamed(caps, self->from) : gst_caps_new_any();
  }
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, out, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(out);
    out = both;
  }
  return out;
}

void recapsFinalize(GObject* object) {
  auto* self = reinterpret_cast<Recaps*>(object);
  g_free(self->media);
  g_free(self->from);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void recapsClassInit(gpointer klass, gpointer) {
  auto* element = GST_ELEMENT_CLASS(klass);
  GstStaticPadTemplate any = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_pad_template(element, gst_static_pad_template_get(&any));
  GstStaticPadTemplate anySrc = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_pad_template(element, gst_static_pad_template_get(&anySrc));
  gst_element_class_set_static_metadata(element, "Media type rename", "Filter", "Renames the media type of its caps",
                                        "Tamberlin");
  auto* trans = GST_BASE_TRANSFORM_CLASS(klass);
  trans->transform_caps = &recapsTransformCaps;
  trans->passthrough_on_same_caps = FALSE;
  G_OBJECT_CLASS(klass)->finalize = &recapsFinalize;
}

void recapsInit(GTypeInstance* instance, gpointer) {
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(instance), TRUE);
}

GType recapsType() {
  static GType type = 0;
  if (type == 0) {
    GTypeInfo info{};
    info.class_size = sizeof(RecapsClass);
    info.class_init = &recapsClassInit;
    info.instance_size = sizeof(Recaps);
    info.instance_init = &recapsInit;
    type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, "TamberlinRecaps", &info, GTypeFlags(0));
  }
  return type;
}

// A bin of a renaming element and, for HAP, the libav decoder: one element decodebin can choose
// by the demuxer's caps.
struct MapBinClass {
  GstBinClass parent;
};

struct MapSpec {
  const char* typeName;
  const char* sinkCaps;
  const char* srcCaps;
  const char* media;    // what the renaming element gives downstream
  const char* decoder;  // a decoder inside the bin, or null (the bin is then a parser)
  const char* klass;
};

const MapSpec kSpecs[] = {
    {"TamberlinDnxhrMap", "video/x-gst-fourcc-AVdh", "video/x-dnxhd", "video/x-dnxhd", nullptr, "Codec/Parser/Video"},
};

void mapBinClassInit(gpointer klass, gpointer data) {
  const auto* codec = static_cast<const MapSpec*>(data);
  auto* element = GST_ELEMENT_CLASS(klass);
  GstCaps* sink = gst_caps_from_string(codec->sinkCaps);
  GstCaps* src = gst_caps_from_string(codec->srcCaps);
  gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
  gst_caps_unref(sink);
  gst_caps_unref(src);
  gst_element_class_set_metadata(element, codec->typeName, codec->klass, "Maps a QuickTime codec to its libav decoder",
                                 "Tamberlin");
}

void mapBinInit(GTypeInstance* instance, gpointer klass) {
  const MapSpec* codec = nullptr;
  for (const MapSpec& s : kSpecs) {
    if (g_type_from_name(s.typeName) == G_TYPE_FROM_CLASS(klass)) codec = &s;
  }
  if (codec == nullptr) return;
  GstBin* bin = GST_BIN(instance);
  auto* recaps = GST_ELEMENT(g_object_new(recapsType(), nullptr));
  reinterpret_cast<Recaps*>(recaps)->media = g_strdup(codec->media);
  gst_bin_add(bin, recaps);
  GstElement* last = recaps;
  if (codec->decoder != nullptr) {
    GstElement* dec = gst_element_factory_make(codec->decoder, nullptr);
    if (dec != nullptr) {
      gst_bin_add(bin, dec);
      gst_element_link(recaps, dec);
      last = dec;
    }
  }
  GstPad* in = gst_element_get_static_pad(recaps, "sink");
  GstPad* out = gst_element_get_static_pad(last, "src");
  GstPadTemplate* inT = gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "sink");
  GstPadTemplate* outT = gst_element_class_get_pad_template(GST_ELEMENT_CLASS(klass), "src");
  gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new_from_template("sink", in, inT));
  gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new_from_template("src", out, outT));
  gst_object_unref(in);
  gst_object_unref(out);
}

}  // namespace

void ofGstRegisterCodecMap() {
  for (const MapSpec& codec : kSpecs) {
    // HAP needs libav's decoder; without it the demuxer's own "missing decoder" line stands.
    if (codec.decoder != nullptr) {
      GstElementFactory* f = gst_element_factory_find(codec.decoder);
      if (f == nullptr) continue;
      gst_object_unref(f);
    }
    GTypeInfo info{};
    info.class_size = sizeof(MapBinClass);
    info.class_init = &mapBinClassInit;
    info.class_data = &codec;
    info.instance_size = sizeof(GstBin);
    info.instance_init = &mapBinInit;
    GType type = g_type_register_static(GST_TYPE_BIN, codec.typeName, &info, GTypeFlags(0));
    gst_element_register(nullptr, codec.typeName, GST_RANK_PRIMARY, type);
  }
}
