/*
 * Builds and checks the audio output that both GStreamer devices play into, turns GStreamer errors
 * into DeviceErrors with German text, and reads a pipeline's bus on the owner's thread.
 * makeAudioOutput() gives a sink, and checkOutput() looks into it after preroll, sharing one
 * process-wide flag that remembers whether a real device ever sounded. deviceErrorFrom() decides
 * whether an error came from the output or from the file, and picks the text from the error's
 * domain and code. BusReader turns the bus's poll descriptor into Qt notifications, hands each
 * popped message to a handler, and runs queued reports only while their generation is still
 * current.
 */
#include "media/gst_playback.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace sonavik {

namespace {

constexpr const char* kAudioSinkVariable = "SONAVIK_AUDIO_SINK";

// Whether a real device has sounded since start; see checkOutput().
std::atomic<bool> g_hadRealOutput{false};

// Matched by factory name; an element with no factory counts as not discarding.
bool isDiscardingSink(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) {
        return false;
    }
    const std::string_view name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    return name == "fakesink" || name == "fakeaudiosink";
}

// The German text for a GStreamer error; the original stays as detail.
std::string germanText(GQuark domain, int code, bool fromOutput) {
    // Any error from the output gets this one text, whatever its domain or code.
    if (fromOutput) {
        return "Audioausgabe nicht verfügbar";
    }
    if (domain == GST_STREAM_ERROR) {
        switch (code) {
            case GST_STREAM_ERROR_TYPE_NOT_FOUND:
            case GST_STREAM_ERROR_WRONG_TYPE:
                return "Unbekanntes Dateiformat – keine Musikdatei";
            case GST_STREAM_ERROR_CODEC_NOT_FOUND:
                return "Für dieses Format ist kein Decoder installiert";
            default:
                return "Die Datei ist beschädigt oder unvollständig";
        }
    }
    if (domain == GST_CORE_ERROR && code == GST_CORE_ERROR_MISSING_PLUGIN) {
        return "Für dieses Format ist kein Decoder installiert";
    }
    if (domain == GST_RESOURCE_ERROR) {
        switch (code) {
            case GST_RESOURCE_ERROR_NOT_FOUND:
                return "Datei nicht gefunden";
            case GST_RESOURCE_ERROR_OPEN_READ:
            case GST_RESOURCE_ERROR_READ:
            case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
                return "Die Datei kann nicht gelesen werden";
            case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
                return "Zugriff verweigert";
            default:
                break;
        }
    }
    // Also reached with domain 0 and code 0, the values deviceErrorFrom() passes for a null
    // GError.
    return "Die Datei kann nicht abgespielt werden";
}

}  // namespace

GstElementPtr makeElement(const char* factory) {
    GstElementPtr element = adoptElement(gst_element_factory_make(factory, nullptr));
    if (!element) {
        throw DeviceError(std::string("GStreamer-Element fehlt: ") + factory);
    }
    return element;
}

AudioOutput makeAudioOutput() {
    const char* description = std::getenv(kAudioSinkVariable);
    // An empty variable counts as unset and falls through to autoaudiosink.
    if (description != nullptr && *description != '\0') {
        GErrorOut error;
        GstElementPtr sink =
            adoptElement(gst_parse_bin_from_description(description, TRUE, error.out()));
        // A description that yields a bin but still sets an error is refused as well.
        if (!sink || error) {
            throw DeviceError(std::string("Ungültige Audioausgabe in ") + kAudioSinkVariable,
                              DeviceFault::Output, error.message());
        }
        return {std::move(sink), false};
    }
    return {makeElement("autoaudiosink"), true};
}

OutputCheck checkOutput(const AudioOutput& output) {
    // A sink chosen through the variable is never looked into and never sets g_hadRealOutput.
    if (!output.sink || !output.systemDefault) {
        return OutputCheck::Sounds;
    }
    // autoaudiosink picks its device when it gets ready, and falls back to a
    // fakesink when no device works; by the end of the preroll it has chosen.
    bool silent = false;
    const GstIteratorPtr children(gst_bin_iterate_recurse(GST_BIN(output.sink.get())));
    GValue item = G_VALUE_INIT;
    for (bool done = false; !done;) {
        switch (gst_iterator_next(children.get(), &item)) {
            case GST_ITERATOR_OK:
                // One discarding sink anywhere in the tree, at any depth, makes the whole output
                // silent.
                silent = silent || isDiscardingSink(GST_ELEMENT(g_value_get_object(&item)));
                g_value_reset(&item);
                break;
            // The bin changed while being walked; the walk starts again, so whatever was found
            // before is dropped.
            case GST_ITERATOR_RESYNC:
                silent = false;
                gst_iterator_resync(children.get());
                break;
            default:
                done = true;
                break;
        }
    }
    g_value_unset(&item);
    if (!silent) {
        g_hadRealOutput = true;
        return OutputCheck::Sounds;
    }
    // Example: the first open finds a real device and returns Sounds, setting the flag; a later
    // open that finds only a fakesink returns Lost. Without an earlier real device, the answer is
    // Silent.
    return g_hadRealOutput ? OutputCheck::Lost : OutputCheck::Silent;
}

DeviceError deviceErrorFrom(const GError* error, bool fromOutput) {
    const bool known = error != nullptr;
    const std::string original =
        known && error->message != nullptr ? std::string(error->message) : std::string();
    return DeviceError(germanText(known ? error->domain : 0, known ? error->code : 0, fromOutput),
                       fromOutput ? DeviceFault::Output : DeviceFault::Source, original);
}

DeviceError deviceErrorFrom(GstMessage* message, GstElement* output) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const GErrorPtr errorOwner(error);
    const GCharPtr debugOwner(debug);
    GstObject* source = GST_MESSAGE_SRC(message);
    // The output counts as the source when the message comes from the sink itself or from any
    // element inside it, such as the device element that autoaudiosink created.
    const bool fromOutput =
        output != nullptr && source != nullptr &&
        (source == GST_OBJECT(output) || gst_object_has_as_ancestor(source, GST_OBJECT(output)));
    return deviceErrorFrom(error, fromOutput);
}

std::int64_t queryPositionMs(GstElement* pipeline) {
    gint64 position = 0;
    if (pipeline == nullptr || !gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) ||
        position < 0) {
        return 0;
    }
    // Integer division truncates, so 1,999,999 ns gives 1 ms.
    return position / GST_MSECOND;
}

MediaMode pauseOrResumePipeline(GstElement* pipeline, MediaMode mode) {
    // A change ordered while the previous one is still under way can leave
    // the pipeline paused for good (a pause right after play), so that one
    // finishes first; it takes milliseconds.
    gst_element_get_state(pipeline, nullptr, nullptr,
                          static_cast<GstClockTime>(kOpenTimeoutUs) * GST_USECOND);
    if (mode == MediaMode::Playing) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        return MediaMode::Paused;
    }
    if (mode == MediaMode::Paused) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        return MediaMode::Playing;
    }
    // Stopped, NotOpen and the other modes leave the pipeline untouched.
    return mode;
}

// --- BusReader -------------------------------------------------------------------

BusReader::BusReader(QObject* parent) : QObject(parent) {}

BusReader::~BusReader() {
    stop();
}

void BusReader::watch(GstBusPtr bus, std::function<void(GstMessage*)> handler) {
    // Stopping first means an old notifier or handler never sees the new bus.
    stop();
    m_bus = std::move(bus);
    m_handler = std::move(handler);
    if (!m_bus) {
        return;
    }
    // The bus's poll descriptor is readable while messages wait; draining it
    // here keeps every report on this object's thread, whatever thread
    // GStreamer posted from.
    GPollFD pollFd{};
    gst_bus_get_pollfd(m_bus.get(), &pollFd);
    // The notifier is a child of this object; stop() disables it and deletes it later.
    m_notifier = new QSocketNotifier(static_cast<qintptr>(pollFd.fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

void BusReader::stop() {
    if (m_notifier != nullptr) {
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_bus.reset();
    m_handler = nullptr;
}

void BusReader::drain() {
    // A handler may stop the reader (and so drop the bus) while we loop.
    while (m_bus) {
        GstBus* bus = m_bus.get();
        // The message is owned for this one turn only, so a handler must not keep the pointer.
        const GstMessagePtr message(gst_bus_pop(bus));
        if (!message) {
            break;
        }
        // Copied so that a handler which calls stop() or watch(), and so replaces m_handler, does
        // not destroy the function while it is running.
        const auto handler = m_handler;
        if (handler) {
            handler(message.get());
        }
    }
}

void BusReader::post(std::function<void()> report) {
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation, report = std::move(report)] {
            if (generation == m_generation) {
                report();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace sonavik
