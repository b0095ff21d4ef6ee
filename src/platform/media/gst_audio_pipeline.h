#pragma once

#include "platform/webrtc/gst_ptr.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>

typedef struct _GstElement GstElement;

// One GStreamer pipeline of the voice recorder or player, with its bus messages brought to the
// GUI thread as signals. Made for one recording or one playback: destroying it stops the
// pipeline, drops the messages still under way and ends every waitFor() with a failure.
class GstAudioPipeline : public QObject
{
    Q_OBJECT

public:
    // Takes the pipeline (a floating reference is sunk).
    explicit GstAudioPipeline(GstElement *pipeline, QObject *parent = nullptr);
    ~GstAudioPipeline() override;

    GstElement *element() const { return m_pipeline.get(); }
    // Sets the pipeline playing; false when GStreamer refuses at once.
    bool play();
    // Asks the sources to end the stream; Ended follows once every sink has it.
    void sendEndOfStream();

    enum class Event { Running, Ended, Failed };
    Q_ENUM(Event)
    // Waits for the event; none when it came, else the error (a failure, the pipeline's end or
    // the timeout).
    QCoro::Task<std::optional<QString>> waitFor(Event wanted, std::chrono::milliseconds timeout);

signals:
    // Running: the pipeline reached the playing state; Ended: the end of the stream reached the
    // sinks; Failed: an error, with its text.
    void event(GstAudioPipeline::Event kind, const QString &error);

private:
    gstsupport::GstRef<GstElement> m_pipeline;
};
