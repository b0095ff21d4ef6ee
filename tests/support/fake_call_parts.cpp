/*
 * Stands in for the signaling link, the system call screen and the wake lock, recording what is
 * asked of them instead of doing it. Outgoing signals all go through record(), which fills both
 * the sent frames and a log owned by the test, while the deliver methods emit incoming ones. Call
 * screen methods share step(), where a test can switch on failure.
 */
#include "fake_call_parts.h"

FakeSignaling::FakeSignaling(QStringList &log)
    : m_log(log)
{
}

bool FakeSignaling::record(const char *type, const QString &to, const QString &detail, const Json &payload)
{
    Json f = Json::object();
    f["type"] = type;
    f["to"] = to.toStdString();
    if (!payload.is_null())
        f["payload"] = payload;
    sent.append(f);
    // An offer to "u2" with sdp "v=0" is logged as "send offer to=u2 offer:v=0"; a call-end,
    // having no detail, as "send call-end to=u2".
    m_log.append(QStringLiteral("send %1 to=%2").arg(QLatin1String(type), to) + (detail.isEmpty() ? QString() : u' ' + detail));
    // The attempt is recorded even when connected is false; only the return value tells the caller
    // that sending failed.
    return connected;
}

bool FakeSignaling::sendOffer(const QString &to, const Json &d)
{
    return record("offer", to, QString::fromStdString(d.value("type", "") + ":" + d.value("sdp", "")), d);
}

bool FakeSignaling::sendAnswer(const QString &to, const Json &d)
{
    return record("answer", to, QString::fromStdString(d.value("type", "") + ":" + d.value("sdp", "")), d);
}

bool FakeSignaling::sendIceCandidate(const QString &to, const Json &c)
{
    return record("ice-candidate", to, QString::fromStdString(c.value("candidate", "")), c);
}

bool FakeSignaling::sendCallInvite(const QString &to, bool video)
{
    Json payload = Json::object();
    payload["video"] = video;
    return record("call-invite", to, QString::fromStdString(payload.dump()), payload);
}

bool FakeSignaling::sendCallAccept(const QString &to)
{
    return record("call-accept", to, QString());
}

bool FakeSignaling::sendCallReject(const QString &to)
{
    return record("call-reject", to, QString());
}

bool FakeSignaling::sendCallEnd(const QString &to)
{
    return record("call-end", to, QString());
}

const ChatUser *FakeSignaling::contact(const QString &id) const
{
    const auto it = contacts.constFind(id);
    // The pointer leads into contacts itself, so it should not be kept across changes to that
    // container.
    return it == contacts.constEnd() ? nullptr : &*it;
}

FakeSignaling::Json FakeSignaling::frame(const char *type, const QString &from, const Json &payload)
{
    Json f = Json::object();
    f["type"] = type;
    f["from"] = from.toStdString();
    // Incoming payloads travel as text: an object such as {"video":true} is serialised to a
    // string, while a string is passed on as it is. Frames recorded in sent keep the payload as
    // JSON.
    if (!payload.is_null())
        f["payload"] = payload.is_string() ? payload : Json(payload.dump());
    return f;
}

void FakeSignaling::deliverCall(const char *type, const QString &from, const Json &payload)
{
    emit callSignal(frame(type, from, payload));
}

void FakeSignaling::deliverWebrtc(const char *type, const QString &from, const Json &payload)
{
    emit webrtcSignal(frame(type, from, payload));
}

QCoro::Task<> FakeCallScreen::step(QString call)
{
    // Noted before the failure check, so a failed call still shows up in calls.
    calls.append(call);
    if (failing)
        throw SystemCallScreenError("no system call screen here");
    // This makes the function a coroutine even though it awaits nothing, so the exception above is
    // stored in the task and surfaces when the task is awaited.
    co_return;
}

QCoro::Task<> FakeCallScreen::showIncomingCall(Json p)
{
    params.append(p);
    return step(QStringLiteral("showIncoming ") + QString::fromStdString(p.value("id", "")));
}

QCoro::Task<> FakeCallScreen::startOutgoingCall(Json p)
{
    params.append(p);
    return step(QStringLiteral("startOutgoing ") + QString::fromStdString(p.value("id", "")));
}

QCoro::Task<> FakeCallScreen::setCallConnected(QString callId)
{
    return step(QStringLiteral("connected ") + callId);
}

QCoro::Task<> FakeCallScreen::endCall(QString callId)
{
    return step(QStringLiteral("end ") + callId);
}

QCoro::Task<> FakeCallScreen::endAllCalls()
{
    return step(QStringLiteral("endAll"));
}

void FakeWakeLock::enable()
{
    // Only real transitions are recorded: enable, enable, disable leaves true, false in changes.
    if (m_enabled)
        return;
    m_enabled = true;
    changes.append(true);
}

void FakeWakeLock::disable()
{
    if (!m_enabled)
        return;
    m_enabled = false;
    changes.append(false);
}
