#pragma once
// Owning handles for GStreamer and GLib objects, so that every early return
// and every exception releases what was taken.

#include <gst/gst.h>

#include <memory>
#include <string>

namespace sonavik {

struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
};
struct GstMessageUnref {
    void operator()(GstMessage* message) const {
        if (message != nullptr) {
            gst_message_unref(message);
        }
    }
};
struct GstCapsUnref {
    void operator()(GstCaps* caps) const {
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
    }
};
struct GErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GstIteratorFree {
    void operator()(GstIterator* iterator) const {
        if (iterator != nullptr) {
            gst_iterator_free(iterator);
        }
    }
};

using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;
using GstBusPtr = std::unique_ptr<GstBus, GstObjectUnref>;
using GstPadPtr = std::unique_ptr<GstPad, GstObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GstIteratorPtr = std::unique_ptr<GstIterator, GstIteratorFree>;

// Takes ownership of a newly made element: sinks its floating reference so
// that the handle holds a real one. Null stays null.
inline GstElementPtr adoptElement(GstElement* element) {
    if (element == nullptr) {
        return {};
    }
    return GstElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
}

// Collects a GError that a call fills in through a GError** argument.
// Usage: GErrorOut error; call(..., error.out()); if (error) use error.message().
class GErrorOut {
  public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    GError** out() { return &m_error; }
    ~GErrorOut() {
        if (m_error != nullptr) {
            g_error_free(m_error);
        }
    }
    explicit operator bool() const { return m_error != nullptr; }
    std::string message() const {
        return m_error != nullptr && m_error->message != nullptr ? m_error->message : "";
    }

  private:
    GError* m_error = nullptr;
};

}  // namespace sonavik
