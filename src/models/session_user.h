#pragma once

#include <QString>

// The process-wide id of the signed-in user. The account session sets it when a session is
// adopted or restored and leaves it in place on logout; ChatMessage::isMine compares against
// it. GUI thread only.
QString sessionUserId();
void setSessionUserId(const QString &userId);
