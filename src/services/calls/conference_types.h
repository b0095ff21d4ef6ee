#pragma once

#include <QObject>
#include <QString>

// The state and mode of a group conference.
namespace ConferenceEnums {
Q_NAMESPACE

enum class ConferenceState { Idle, Inviting, Joining, Active, Ended };
Q_ENUM_NS(ConferenceState)

// Video is the default; the name of the mode ("video", "audio") travels in an invitation.
enum class ConferenceMode { Video, Audio };
Q_ENUM_NS(ConferenceMode)

} // namespace ConferenceEnums

using ConferenceEnums::ConferenceMode;
using ConferenceEnums::ConferenceState;

// "idle", "inviting", "joining", "active", "ended"; "video", "audio".
QString nameOf(ConferenceState state);
QString nameOf(ConferenceMode mode);
// "audio" reads as the voice mode, anything else as video.
ConferenceMode conferenceModeNamed(const QString &name);
