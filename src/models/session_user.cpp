/*
 * Holds one user id in a function-local static, null until first set.
 */
#include "models/session_user.h"

namespace {
QString &currentUserId()
{
    static QString id;
    return id;
}
} // namespace

QString sessionUserId()
{
    return currentUserId();
}

void setSessionUserId(const QString &userId)
{
    currentUserId() = userId;
}
