#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// One still picture from the camera as a JPEG file, through GStreamer: the first video device
// (v4l2src), or with fake devices ("media/fakeDevices") the test picture of videotestsrc, the
// same sources calls use. No value when there is no camera or it cannot be read.
class PhotoCamera : public QObject
{
    Q_OBJECT

public:
    explicit PhotoCamera(bool fakeDevices, QObject *parent = nullptr);
    ~PhotoCamera() override;

    // True when a picture can be asked for: a video device exists (always with fake devices).
    bool available() const;
    // Writes one frame to path (JPEG, quality 80); the path once it is written. One capture at
    // a time: a second call while one runs gives no value.
    QCoro::Task<std::optional<QString>> capture(QString path);

private:
    struct Pipeline;
    // The running capture ended (a whole picture written, or an error).
    void end(bool ok);

    bool m_fake;
    std::unique_ptr<Pipeline> m_pipeline;
};
