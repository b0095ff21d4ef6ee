/*
 * Turns call states and call types into fixed lower-case names.
 */
#include "services/calls/call_types.h"

QString nameOf(CallState state)
{
    switch (state) {
    case CallState::Idle: return QStringLiteral("idle");
    case CallState::Ringing: return QStringLiteral("ringing");
    case CallState::Connecting: return QStringLiteral("connecting");
    case CallState::Connected: return QStringLiteral("connected");
    case CallState::Ended: return QStringLiteral("ended");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; it gives a null
    // string.
    return {};
}

QString nameOf(CallType type)
{
    return type == CallType::Video ? QStringLiteral("video") : QStringLiteral("audio");
}
