#pragma once

#include <QObject>
#include <QPointer>
#include <QVideoFrame>

#include <atomic>
#include <memory>

class VideoFrameSource;

// The thread-shared half of a VideoFrameSource, held by the streaming thread that produces the
// frames. It counts frames, tells whether anyone wants pictures, and hands at most one picture
// at a time to the GUI thread by queued invocation (frames that come while one is on its way
// are counted, not copied).
class FrameTap
{
public:
    // Any thread.
    void countFrame() { m_frames.fetch_add(1, std::memory_order_relaxed); }
    quint64 frames() const { return m_frames.load(std::memory_order_relaxed); }
    // True when a picture should be made now: someone is watching and none is on its way.
    bool wantsPicture() const;
    void deliver(QVideoFrame frame);

private:
    friend class VideoFrameSource;

    std::atomic<quint64> m_frames{0};
    std::atomic<int> m_consumers{0};
    std::atomic<bool> m_pending{false};
    QPointer<VideoFrameSource> m_target; // set once on the GUI thread, before any streaming
};

// Where the frames of one video track come out, on the GUI thread.
class VideoFrameSource : public QObject
{
    Q_OBJECT

public:
    explicit VideoFrameSource(QObject *parent = nullptr);
    // Takes over a tap that a streaming thread already feeds (it delivers pictures only once a
    // consumer is registered, which happens after this).
    explicit VideoFrameSource(std::shared_ptr<FrameTap> tap, QObject *parent = nullptr);
    ~VideoFrameSource() override;

    const std::shared_ptr<FrameTap> &tap() const { return m_tap; }
    quint64 frames() const { return m_tap->frames(); }

    // Pictures are made only while at least one consumer is registered.
    void addConsumer();
    void removeConsumer();

signals:
    void frameReady(const QVideoFrame &frame);

private:
    friend class FrameTap;
    void receive(const QVideoFrame &frame);

    std::shared_ptr<FrameTap> m_tap;
};
