#pragma once

#include <QString>

#include <optional>

// What GStreamer's discoverer finds in an audio file: its length and its first audio stream.
struct AudioFileInfo
{
    qint64 durationMs = 0;
    QString container; // e.g. "video/quicktime" for MPEG-4
    QString codec;     // the stream's caps name, e.g. "audio/mpeg"
    QString profile;   // "lc" for AAC-LC; empty when the caps do not say
    int channels = 0;
    int sampleRate = 0;

    // Whole seconds, rounded to the nearest.
    qint64 seconds() const { return (durationMs + 500) / 1000; }

    // The file at path; none (with the reason in error) when it is not an audio file GStreamer
    // reads. Blocks until the discoverer is done (at most timeoutMs).
    static std::optional<AudioFileInfo> read(const QString &path, QString *error = nullptr, int timeoutMs = 10'000);
};
