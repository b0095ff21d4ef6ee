/*
 * Turns conference states and modes into their text names and a mode name back into a mode, with
 * both directions of the mode going through the same protocol constants.
 */
#include "services/calls/conference_types.h"

#include "protocol/relay_payloads_calls.h"

QString nameOf(ConferenceState state)
{
    switch (state) {
    case ConferenceState::Idle: return QStringLiteral("idle");
    case ConferenceState::Inviting: return QStringLiteral("inviting");
    case ConferenceState::Joining: return QStringLiteral("joining");
    case ConferenceState::Active: return QStringLiteral("active");
    case ConferenceState::Ended: return QStringLiteral("ended");
    }
    // Reached by a value outside the enumerators; the result is a null string.
    return {};
}

QString nameOf(ConferenceMode mode)
{
    const std::string_view name = mode == ConferenceMode::Audio ? protocol::kConfAudioMode : protocol::kConfVideoMode;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

ConferenceMode conferenceModeNamed(const QString &name)
{
    // The comparison is case-sensitive.
    return name == nameOf(ConferenceMode::Audio) ? ConferenceMode::Audio : ConferenceMode::Video;
}
