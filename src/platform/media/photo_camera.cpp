#include "platform/webrtc/gst_support.h" // first: GLib uses the word "signals"

#include "platform/media/photo_camera.h"

#include "core/logging.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QTimer>

namespace {

constexpr int kTimeoutMs = 10'000;

// The element description of one capture: a single buffer, converted and encoded.
QByteArray description(bool fake, const QString &path)
{
    const QByteArray location = QFileInfo(path).absoluteFilePath().toUtf8().replace('"', "\\\"");
    const QByteArray source = fake ? QByteArrayLiteral("videotestsrc num-buffers=1 pattern=smpte ! "
                                                       "video/x-raw,width=640,height=480")
                                   : QByteArrayLiteral("v4l2src num-buffers=1");
    return source + " ! videoconvert ! jpegenc quality=80 ! filesink location=\"" + location + '"';
}

} // namespace

struct PhotoCamera::Pipeline
{
    GstElement *element = nullptr;
    QPromise<bool> ended; // the capture's outcome, for the coroutine waiting on it
    bool answered = false;

    void answer(bool ok)
    {
        if (answered)
            return;
        answered = true;
        ended.addResult(ok);
        ended.finish();
    }
    ~Pipeline()
    {
        if (element) {
            gst_element_set_state(element, GST_STATE_NULL);
            if (g_autoptr(GstBus) bus = gst_element_get_bus(element))
                gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(element);
        }
        answer(false); // a capture given up resumes its caller (with no picture) rather than never
    }
};

PhotoCamera::PhotoCamera(bool fakeDevices, QObject *parent)
    : QObject(parent)
    , m_fake(fakeDevices)
{
}

PhotoCamera::~PhotoCamera() = default;

bool PhotoCamera::available() const
{
    return m_fake || !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty();
}

void PhotoCamera::end(bool ok)
{
    std::unique_ptr<Pipeline> pipeline = std::move(m_pipeline);
    if (!pipeline)
        return;
    gst_element_set_state(pipeline->element, GST_STATE_NULL); // the file is complete and closed
    pipeline->answer(ok);
}

QCoro::Task<std::optional<QString>> PhotoCamera::capture(QString path)
{
    if (m_pipeline || !available())
        co_return std::nullopt;
    try {
        gstsupport::ensureInitialized();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Camera] Error: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    g_autoptr(GError) error = nullptr;
    GstElement *element = gst_parse_launch(description(m_fake, path).constData(), &error);
    if (!element || error) {
        logLine(QStringLiteral("[Camera] Error: ") + gstsupport::errorText(error));
        if (element)
            gst_object_unref(element);
        co_return std::nullopt;
    }
    m_pipeline = std::make_unique<Pipeline>();
    m_pipeline->element = element;
    m_pipeline->ended.start();
    QFuture<bool> ended = m_pipeline->ended.future();
    // The bus speaks on GStreamer's threads; the end is handed to the GUI thread.
    g_autoptr(GstBus) bus = gst_element_get_bus(element);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            const auto &self = gstsupport::Handle<PhotoCamera>::of(data).target;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                gstsupport::post(self, [](PhotoCamera &camera) { camera.end(true); });
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                g_autoptr(GError) failure = nullptr;
                gst_message_parse_error(message, &failure, nullptr);
                logLine(QStringLiteral("[Camera] Error: ") + gstsupport::errorText(failure));
                gstsupport::post(self, [](PhotoCamera &camera) { camera.end(false); });
            }
            return GST_BUS_DROP;
        },
        gstsupport::Handle<PhotoCamera>::make(this), gstsupport::Handle<PhotoCamera>::freeNotify);

    QPointer<PhotoCamera> self(this);
    if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        logLine(QStringLiteral("[Camera] Error: the camera cannot be started"));
        m_pipeline.reset();
        co_return std::nullopt;
    }
    // A camera that never delivers a frame does not hold the capture forever.
    QTimer::singleShot(kTimeoutMs, this, [this, element] {
        if (m_pipeline && m_pipeline->element == element)
            end(false);
    });
    // Awaited as a future, not as a signal of this object: it resumes even when the camera is
    // destroyed first (a queued signal of a deleted sender never arrives).
    const bool ok = co_await ended;
    if (!self || !ok || QFileInfo(path).size() <= 0)
        co_return std::nullopt;
    co_return path;
}
