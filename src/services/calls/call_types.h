#pragma once

#include <QObject>
#include <QString>

// The state and kind of a one-to-one call.
namespace CallEnums {
Q_NAMESPACE

// In declaration order: idle, ringing (outgoing waiting for the callee, or incoming waiting for
// the user), connecting, connected, ended.
enum class CallState { Idle, Ringing, Connecting, Connected, Ended };
Q_ENUM_NS(CallState)

enum class CallType { Audio, Video };
Q_ENUM_NS(CallType)

} // namespace CallEnums

using CallEnums::CallState;
using CallEnums::CallType;

// The value names: "idle", "ringing", ...; "audio", "video".
QString nameOf(CallState state);
QString nameOf(CallType type);
