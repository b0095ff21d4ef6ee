#pragma once
// Fakes of what the call engine talks to besides the WebRTC layer: the signalling (sent frames
// go to a shared log as "send <type> to=<id> <detail>"), the system call screen and the wake
// lock.

#include "platform/system_call_screen.h"
#include "platform/wake_lock.h"
#include "services/calls/call_signaling.h"

#include <QHash>
#include <QStringList>

class FakeSignaling final : public CallSignaling
{
    Q_OBJECT

public:
    explicit FakeSignaling(QStringList &log);

    bool sendOffer(const QString &to, const Json &description) override;
    bool sendAnswer(const QString &to, const Json &description) override;
    bool sendIceCandidate(const QString &to, const Json &candidate) override;
    bool sendCallInvite(const QString &to, bool video) override;
    bool sendCallAccept(const QString &to) override;
    bool sendCallReject(const QString &to) override;
    bool sendCallEnd(const QString &to) override;
    const ChatUser *contact(const QString &id) const override;

    // A frame as the relay delivers it: "type", "from" and, when given, "payload" as JSON text.
    static Json frame(const char *type, const QString &from, const Json &payload = Json());
    void deliverCall(const char *type, const QString &from, const Json &payload = Json());
    void deliverWebrtc(const char *type, const QString &from, const Json &payload = Json());

    QHash<QString, ChatUser> contacts;
    // Every frame sent, whole (type, to, payload object).
    QList<Json> sent;
    bool connected = true; // what the send operations report

private:
    bool record(const char *type, const QString &to, const QString &detail, const Json &payload = Json());
    QStringList &m_log;
};

class FakeCallScreen final : public SystemCallScreen
{
    Q_OBJECT

public:
    QCoro::Task<> showIncomingCall(Json params) override;
    QCoro::Task<> startOutgoingCall(Json params) override;
    QCoro::Task<> setCallConnected(QString callId) override;
    QCoro::Task<> endCall(QString callId) override;
    QCoro::Task<> endAllCalls() override;

    void raise(EventKind kind) { emit event(kind); }

    // "showIncoming <id>", "startOutgoing <id>", "connected <id>", "end <id>", "endAll".
    QStringList calls;
    QList<Json> params;
    bool failing = false;

private:
    QCoro::Task<> step(QString call);
};

class FakeWakeLock final : public WakeLock
{
public:
    void enable() override;
    void disable() override;
    bool isEnabled() const override { return m_enabled; }

    // Each change, in order: true for enabled.
    QList<bool> changes;

private:
    bool m_enabled = false;
};
