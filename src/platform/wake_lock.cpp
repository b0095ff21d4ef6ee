/*
 * Holds a screen saver inhibition for as long as it is wanted. The wish (m_wanted) changes at
 * once, while the cookie that proves the inhibition arrives later with the D-Bus reply. The reply
 * handler compares the two, so enable() and disable() may come in quick succession without leaving
 * two requests open.
 */
#include "platform/wake_lock.h"

#include "core/logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(ScreenSaverWakeLock::kService, ScreenSaverWakeLock::kPath,
                                          ScreenSaverWakeLock::kService, method);
}

} // namespace

ScreenSaverWakeLock::ScreenSaverWakeLock(QString applicationName, QObject *parent)
    : QObject(parent)
    , m_applicationName(std::move(applicationName))
{
}

ScreenSaverWakeLock::~ScreenSaverWakeLock()
{
    // Clearing the wish first keeps the state consistent; the release message is sent without
    // waiting for its answer, as the watcher dies with this object.
    m_wanted = false;
    release();
}

void ScreenSaverWakeLock::enable()
{
    if (m_wanted)
        return;
    m_wanted = true;
    // With a request still open, none is added: after enable, disable, enable the first reply
    // finds the lock wanted again and keeps its cookie.
    if (!m_cookie && !m_requesting)
        request();
}

void ScreenSaverWakeLock::disable()
{
    if (!m_wanted)
        return;
    m_wanted = false;
    release();
}

void ScreenSaverWakeLock::request()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logLine(QStringLiteral("[WebRTC] Wake lock unavailable: no session bus"));
        emit settled();
        return;
    }
    QDBusMessage call = screenSaverCall(QStringLiteral("Inhibit"));
    call << m_applicationName << QStringLiteral("Call in progress");
    m_requesting = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_requesting = false;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            logLine(QStringLiteral("[WebRTC] Wake lock unavailable: ") + reply.error().message());
        } else {
            m_cookie = reply.value();
            // The call ended while the screen saver was answering: release at once.
            if (!m_wanted)
                release();
        }
        // After a late release this signal comes now and again once UnInhibit is answered.
        emit settled();
    });
}

void ScreenSaverWakeLock::release()
{
    if (!m_cookie)
        return;
    QDBusMessage call = screenSaverCall(QStringLiteral("UnInhibit"));
    call << *m_cookie;
    // The cookie is good for one release, so it is forgotten before the call goes out; a second
    // release() then does nothing.
    m_cookie.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        emit settled();
    });
}
