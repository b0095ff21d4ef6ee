#pragma once

#include "platform/webrtc/media_stream.h"

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

// What a call and a conference do alike with their own capture and their offers.
namespace LocalMedia {

// The constraints of an offer: audio always received, video when asked for.
nlohmann::ordered_json offerConstraints(bool receiveVideo);

// Enables or disables every track of that kind in the stream; nothing without a stream.
void setEnabled(const MediaStreamPtr &stream, TrackKind kind, bool enabled);

// Switches the stream's first video track to the other camera; false (nothing switched) when
// there is no stream or no video track.
QCoro::Task<bool> switchCamera(MediaStreamPtr stream);

} // namespace LocalMedia
