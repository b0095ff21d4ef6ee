#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Records the microphone into a voice file (AAC-LC, 44,100 Hz, mono, MPEG-4 audio). One
// recording at a time; destroying the recorder drops a recording without finishing its file.
class AudioRecorder
{
public:
    virtual ~AudioRecorder() = default;

    // True when there is an audio source to record from (the desktop's stand-in for the
    // microphone permission).
    virtual bool hasAudioSource() = 0;
    // Starts recording into path; true once the recording runs, false when it could not start.
    virtual QCoro::Task<bool> start(QString path) = 0;
    // Finishes the file and gives its path; none when nothing was being recorded or the file
    // could not be finished.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
};
