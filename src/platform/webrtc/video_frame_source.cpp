/*
 * Carries pictures from the producing thread to the GUI thread, one at a time. deliver() raises
 * the pending flag and queues receive(), which lowers it and emits frameReady; wantsPicture()
 * combines that flag with the consumer count.
 */
#include "platform/webrtc/video_frame_source.h"

#include <QCoreApplication>

bool FrameTap::wantsPicture() const
{
    return m_consumers.load(std::memory_order_acquire) > 0 && !m_pending.load(std::memory_order_acquire);
}

void FrameTap::deliver(QVideoFrame frame)
{
    // Testing and setting in one step lets only one of several simultaneous deliveries queue its
    // picture.
    if (m_pending.exchange(true, std::memory_order_acq_rel))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        m_pending.store(false);
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [target = m_target, frame = std::move(frame)] {
            if (target)
                target->receive(frame);
        },
        Qt::QueuedConnection);
}

VideoFrameSource::VideoFrameSource(QObject *parent)
    : VideoFrameSource(std::make_shared<FrameTap>(), parent)
{
}

VideoFrameSource::VideoFrameSource(std::shared_ptr<FrameTap> tap, QObject *parent)
    : QObject(parent)
    , m_tap(std::move(tap))
{
    m_tap->m_target = this;
}

VideoFrameSource::~VideoFrameSource() = default;

void VideoFrameSource::addConsumer()
{
    m_tap->m_consumers.fetch_add(1);
}

void VideoFrameSource::removeConsumer()
{
    if (m_tap->m_consumers.load() > 0)
        m_tap->m_consumers.fetch_sub(1);
}

void VideoFrameSource::receive(const QVideoFrame &frame)
{
    // Lowered before the signal, so the next picture can be queued while the slots still run.
    m_tap->m_pending.store(false, std::memory_order_release);
    emit frameReady(frame);
}
