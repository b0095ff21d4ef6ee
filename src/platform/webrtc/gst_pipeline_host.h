#pragma once

#include "platform/webrtc/gst_ptr.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <atomic>

typedef struct _GstElement GstElement;

// The one GStreamer pipeline that holds every capture, encoder and peer connection of the
// process, so that one encoder per local source can feed every connection through a tee.
// Parts are added as bins and removed again; the pipeline itself plays for its whole life.
// Bus messages (errors, latency changes) are handed to the GUI thread. Creating the host starts
// making the DTLS certificate on a worker thread, so the first connection does not wait for it.
class GstPipelineHost : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultPeerSilenceMs = 8000;

    struct Options
    {
        bool fakeDevices = false;   // test sources instead of the microphone and camera
        QStringList localAddresses; // ICE host candidates only on these addresses (empty: all)
        // A connected peer silent for this long is reported as ICE disconnected (0: never).
        int peerSilenceMs = kDefaultPeerSilenceMs;
    };

    // Throws RtcError when GStreamer or a plugin it needs is missing.
    explicit GstPipelineHost(Options options, QObject *parent = nullptr);
    ~GstPipelineHost() override;

    const Options &options() const { return m_options; }
    GstElement *pipeline() const { return m_pipeline.get(); }

    // Adds a bin to the pipeline and brings it to the pipeline's state.
    void add(GstElement *bin);
    // Stops a bin and takes it out of the pipeline.
    void remove(GstElement *bin);
    // "prefix" plus a number unique in this process.
    static QByteArray uniqueName(const char *prefix);

    // Waits until the DTLS certificate exists (it is made once per process).
    void waitForCertificate();

private:

    Options m_options;
    gstsupport::GstRef<GstElement> m_pipeline;
    QFuture<void> m_certificate;
};
