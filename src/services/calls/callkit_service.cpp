/*
 * Reports the application's calls to the system call screen and turns the screen's events into
 * onAccept and onEnd, once init() has connected them. Reporting an incoming or outgoing call makes
 * a fresh id, kept in m_currentCallId; the connected, ended and dismissed reports name the call by
 * it and do nothing without one. A dismissal raises m_suppressEvents before it ends the call on
 * the screen, and a timer lowers it later. Coroutines that touch members after a wait hold a
 * QPointer, since the service may be destroyed while they are suspended.
 */
#include "services/calls/callkit_service.h"

#include "core/clock.h"
#include "core/error_text.h"
#include "core/logging.h"

#include <QPointer>
#include <QUuid>

using Json = nlohmann::ordered_json;

namespace {

const QString kAppName = QStringLiteral("Oskel");

QString newCallId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An incoming call passes full = true and gets the group limits and audio session settings as
// well; an outgoing one carries just the first two entries.
Json iosParams(bool full)
{
    Json ios = Json::object();
    ios["handleType"] = "generic";
    ios["supportsVideo"] = true;
    if (full) {
        ios["maxCallGroups"] = 1;
        ios["maxCallsPerGroup"] = 1;
        ios["audioSessionMode"] = "default";
        ios["audioSessionActive"] = true;
    }
    return ios;
}

Json androidParams()
{
    Json android = Json::object();
    android["customNotification"] = true;
    android["showLogo"] = false;
    android["ringtone"] = "system_ringtone_default";
    android["backgroundColor"] = "#1A1A2E";
    android["actionColor"] = "#10B981";
    return android;
}

} // namespace

CallKitService::CallKitService(SystemCallScreen &screen, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_suppressTimer(timers.create())
{
    // The second runs from the end of the dismissal's endCall, not from its start, so a slow
    // screen does not shorten it.
    m_suppressTimer->setCallback([this] { m_suppressEvents = false; });
}

CallKitService::~CallKitService() = default;

Json CallKitService::incomingParams(const QString &callId, const QString &callerName, bool isVideo)
{
    Json p = Json::object();
    p["id"] = callId.toStdString();
    p["callerName"] = callerName.toStdString();
    p["appName"] = kAppName.toStdString();
    p["callKind"] = isVideo ? 1 : 0;
    p["ringingMs"] = kRingingMs;
    p["acceptText"] = "接听";
    p["declineText"] = "拒绝";
    p["android"] = androidParams();
    p["ios"] = iosParams(true);
    return p;
}

Json CallKitService::outgoingParams(const QString &callId, const QString &calleeName)
{
    Json p = Json::object();
    p["id"] = callId.toStdString();
    // The callee goes under "callerName": in both directions that key holds the other party's
    // name.
    p["callerName"] = calleeName.toStdString();
    p["appName"] = kAppName.toStdString();
    p["callKind"] = 1;
    p["ios"] = iosParams(false);
    return p;
}

QCoro::Task<> CallKitService::init()
{
    // A second connection would deliver each event twice, and so call onAccept or onEnd twice.
    if (m_initialized)
        co_return;
    connect(&m_screen, &SystemCallScreen::event, this, &CallKitService::onEvent);
    m_initialized = true;
    logLine(QStringLiteral("[CallKit] Initialized"));
}

void CallKitService::onEvent(SystemCallScreen::EventKind kind)
{
    QString what;
    switch (kind) {
    // Accept returns before the suppression check, so it gets through even just after a dismissal.
    case SystemCallScreen::EventKind::Accept:
        logLine(QStringLiteral("[CallKit] Call accepted"));
        if (onAccept)
            onAccept();
        return;
    case SystemCallScreen::EventKind::Decline: what = QStringLiteral("declined"); break;
    case SystemCallScreen::EventKind::Ended: what = QStringLiteral("ended"); break;
    case SystemCallScreen::EventKind::Timeout: what = QStringLiteral("timeout"); break;
    case SystemCallScreen::EventKind::Other: return;
    }
    logLine(QStringLiteral("[CallKit] Call %1 (suppress=%2)").arg(what, flag(m_suppressEvents)));
    // Decline, end and time-out all arrive here and look the same to the engine. The handler may
    // be unset, and calling an empty std::function throws.
    if (!m_suppressEvents && onEnd)
        onEnd();
}

void CallKitService::forgetCall(const QString &callId)
{
    // A report of a newer call made while this one was being ended keeps its id.
    if (m_currentCallId == callId)
        m_currentCallId.reset();
}

QCoro::Task<> CallKitService::reportIncomingCall(QString callerName, bool isVideo)
{
    QPointer<CallKitService> self(this);
    try {
        // Clears what is still on the screen first. A failure is swallowed, because the new call
        // has to be shown either way.
        co_await m_screen.endAllCalls();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    const QString callId = newCallId();
    // Stored before the screen is asked, so that a connected or ended report made during that wait
    // already finds the call.
    m_currentCallId = callId;
    const Json params = incomingParams(callId, callerName, isVideo);
    try {
        co_await m_screen.showIncomingCall(params);
        logLine(QStringLiteral("[CallKit] Reported incoming call from ") + callerName);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CallKit] reportIncomingCall error: ") + errorText(e));
    }
}

QCoro::Task<> CallKitService::reportOutgoingCall(QString calleeName)
{
    const QString callId = newCallId();
    m_currentCallId = callId;
    const Json params = outgoingParams(callId, calleeName);
    try {
        co_await m_screen.startOutgoingCall(params);
        logLine(QStringLiteral("[CallKit] Reported outgoing call to ") + calleeName);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CallKit] reportOutgoingCall error: ") + errorText(e));
    }
}

QCoro::Task<> CallKitService::reportCallConnected()
{
    if (!m_currentCallId)
        co_return;
    // A copy, because the member can be reset or given a newer call's id while the coroutine
    // waits.
    const QString callId = *m_currentCallId;
    try {
        co_await m_screen.setCallConnected(callId);
        logLine(QStringLiteral("[CallKit] Call connected"));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CallKit] reportCallConnected error: ") + errorText(e));
    }
}

QCoro::Task<> CallKitService::reportCallEnded()
{
    if (!m_currentCallId)
        co_return;
    QPointer<CallKitService> self(this);
    const QString callId = *m_currentCallId;
    try {
        co_await m_screen.endCall(callId);
        logLine(QStringLiteral("[CallKit] Reported call ended"));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CallKit] reportCallEnded error: ") + errorText(e));
    }
    // The id is forgotten after a failed endCall too, so a later report does not refer to a
    // finished call.
    if (self)
        forgetCall(callId);
}

QCoro::Task<> CallKitService::dismissIncomingNotification()
{
    if (!m_currentCallId)
        co_return;
    QPointer<CallKitService> self(this);
    const QString callId = *m_currentCallId;
    // Raised before endCall, since the screen may send its end event while that call is still
    // running.
    m_suppressEvents = true;
    try {
        co_await m_screen.endCall(callId);
        logLine(QStringLiteral("[CallKit] Dismissed incoming notification (suppressed)"));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CallKit] dismissIncoming error: ") + errorText(e));
    }
    if (!self)
        co_return;
    forgetCall(callId);
    // Started after a failure as well; otherwise the flag would stay up and later hang-ups would
    // be ignored.
    m_suppressTimer->start(kSuppressMs);
}
