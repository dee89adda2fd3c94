// A GStreamer element named "autovideoflip" for GStreamer before 1.24, which
// has none. WebKitGTK's MediaRecorder builds its video encoder with that
// element in front and, when it is missing, links nothing: every recording
// then ends with 0 bytes. This one is a bin around the plain `videoflip`
// (system memory only), which turns frames by their orientation tags as the
// newer element does. From 1.24 on the plugin registers nothing, so the
// real element is always the one used.
#include <gst/gst.h>

namespace {

struct QvAutoVideoFlip {
    GstBin parent;
    GstElement* flip;
};

struct QvAutoVideoFlipClass {
    GstBinClass parent;
};

enum : guint { kPropVideoDirection = 1 };

GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

// The direction is kept as its text ("auto", "identity", "90r", …) and handed
// to videoflip, which parses it against its own enumeration.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    auto* self = reinterpret_cast<QvAutoVideoFlip*>(object);
    if (id != kPropVideoDirection) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const char* direction = g_value_get_string(value);
    if (self->flip != nullptr && direction != nullptr)
        gst_util_set_object_arg(G_OBJECT(self->flip), "video-direction", direction);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    auto* self = reinterpret_cast<QvAutoVideoFlip*>(object);
    if (id != kPropVideoDirection) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    if (self->flip == nullptr) {
        g_value_set_string(value, "auto");
        return;
    }
    GValue inner = G_VALUE_INIT;
    g_value_init(&inner, G_PARAM_SPEC_VALUE_TYPE(
                             g_object_class_find_property(G_OBJECT_GET_CLASS(self->flip), "video-direction")));
    g_object_get_property(G_OBJECT(self->flip), "video-direction", &inner);
    gchar* text = gst_value_serialize(&inner);
    g_value_take_string(value, text);
    g_value_unset(&inner);
}

void class_init(gpointer klass, gpointer) {
    auto* object_class = G_OBJECT_CLASS(klass);
    object_class->set_property = set_property;
    object_class->get_property = get_property;
    g_object_class_install_property(
        object_class, kPropVideoDirection,
        g_param_spec_string("video-direction", "Video direction",
                            "How frames are turned (auto follows the orientation tags)", "auto",
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    auto* element_class = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "Flip video by its orientation", "Filter/Effect/Video",
                                          "videoflip under the name WebKit asks for", "Quorvane Studio");
}

void add_ghost(GstElement* self, GstElement* inner, const char* name, GstStaticPadTemplate* templ) {
    GstPadTemplate* pad_template = gst_static_pad_template_get(templ);
    GstPad* pad = nullptr;
    if (inner != nullptr) {
        GstPad* target = gst_element_get_static_pad(inner, name);
        pad = gst_ghost_pad_new_from_template(name, target, pad_template);
        gst_object_unref(target);
    } else {
        pad = gst_ghost_pad_new_no_target_from_template(name, pad_template);
    }
    gst_object_unref(pad_template);
    gst_element_add_pad(self, pad);
}

void instance_init(GTypeInstance* instance, gpointer) {
    auto* self = reinterpret_cast<QvAutoVideoFlip*>(instance);
    // Made here, not at plugin load: while the registry is being scanned,
    // videoflip's plugin may not be known yet.
    self->flip = gst_element_factory_make("videoflip", nullptr);
    if (self->flip != nullptr) {
        gst_util_set_object_arg(G_OBJECT(self->flip), "video-direction", "auto");
        gst_bin_add(GST_BIN(self), self->flip);
    }
    add_ghost(GST_ELEMENT(self), self->flip, "sink", &sink_template);
    add_ghost(GST_ELEMENT(self), self->flip, "src", &src_template);
}

GType auto_video_flip_type() {
    static const GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(QvAutoVideoFlipClass);
        info.class_init = class_init;
        info.instance_size = sizeof(QvAutoVideoFlip);
        info.instance_init = instance_init;
        return g_type_register_static(GST_TYPE_BIN, "QvAutoVideoFlip", &info, static_cast<GTypeFlags>(0));
    }();
    return type;
}

gboolean plugin_init(GstPlugin* plugin) {
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    if (major > 1 || minor >= 24) return TRUE;
    return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, auto_video_flip_type());
}

}  // namespace

// The plugin's source package, which GStreamer's plugin description names.
#define PACKAGE "quorvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qvautovideoflip, "autovideoflip for GStreamer before 1.24",
                  plugin_init, "1.0", "Proprietary", "Quorvane Studio", "Quorvane Studio")
