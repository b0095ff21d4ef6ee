#include "platform/webrtc/gst_support.h"

#include "platform/webrtc/rtc_types.h"

#include <openssl/crypto.h>
#include <mutex>

namespace gstsupport {

namespace {

// GStreamer's DTLS and streaming threads may still be running when a process with calls exits;
// OpenSSL's exit handler would free its state under them (a crash at exit). The first
// initialisation decides, so this runs before main: the system reclaims the memory instead.
[[maybe_unused]] const bool openSslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Plugins without which no call can be made.
constexpr const char *kRequired[] = {"webrtcbin", "nicesrc", "dtlsdec", "srtpenc", "opusenc", "opusdec",
                                     "rtpopuspay", "rtpopusdepay", "vp8enc", "vp8dec", "rtpvp8pay",
                                     "rtpvp8depay", "audiotestsrc", "videotestsrc", "audioconvert",
                                     "audioresample", "videoconvert", "videoscale", "appsink", "tee",
                                     "queue", "capsfilter", "fakesink"};

} // namespace

void ensureInitialized()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        g_autoptr(GError) error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QStringLiteral("GStreamer did not start: ") + errorText(error);
            return;
        }
        QStringList missing;
        for (const char *name : kRequired) {
            g_autoptr(GstElementFactory) factory = gst_element_factory_find(name);
            if (!factory)
                missing.append(QString::fromLatin1(name));
        }
        if (!missing.isEmpty())
            failure = QStringLiteral("GStreamer elements missing: ") + missing.join(QStringLiteral(", "));
    });
    if (!failure.isEmpty())
        throw RtcError(failure);
}

GstElement *make(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        throw RtcError(QStringLiteral("GStreamer element not available: ") + QString::fromLatin1(factory));
    return element;
}

GstCaps *caps(const QString &text)
{
    GstCaps *result = gst_caps_from_string(text.toUtf8().constData());
    if (!result)
        throw RtcError(QStringLiteral("bad caps: ") + text);
    return result;
}

GstPad *addGhostPad(GstElement *bin, GstPad *target, const char *name)
{
    GstPad *ghost = gst_ghost_pad_new(name, target);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(bin, ghost);
    return ghost;
}

void removeGhostPad(GstElement *bin, GstPad *ghost)
{
    gst_pad_set_active(ghost, FALSE);
    gst_element_remove_pad(bin, ghost);
}

QString errorText(const GError *error)
{
    return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

void setSyncHandler(GstElement *pipeline, GstBusSyncHandler handler, gpointer data, GDestroyNotify notify)
{
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, handler, data, notify);
}

} // namespace gstsupport
