#pragma once

#include "platform/webrtc/media_stream.h"

#include <QCoro/QCoroTask>

// What a call and a conference do alike to their own capture.
namespace LocalMedia {

// Enables or disables every track of that kind in the stream; nothing without a stream.
void setEnabled(const MediaStreamPtr &stream, TrackKind kind, bool enabled);

// Switches the stream's first video track to the other camera; false (nothing switched) when
// there is no stream or no video track.
QCoro::Task<bool> switchCamera(MediaStreamPtr stream);

} // namespace LocalMedia
