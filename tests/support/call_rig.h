#pragma once
// The call engine over the scripted WebRTC layer and fake signalling, a manual clock and
// switchable devices, with the call hub the screens use; QML tests script it as "callRig".

#include "scripted_call_engine.h"

#include "screens/call_hub.h"

#include <QObject>

class FakeCallDevices final : public CallDevices
{
public:
    bool hasMicrophone() const override { return microphone; }
    bool hasCamera() const override { return camera; }
    bool microphone = true;
    bool camera = true;
};

class CallRig : public QObject, public ScriptedCallEngine
{
    Q_OBJECT

public:
    static inline const QString kBob = QStringLiteral("u-bob");
    static inline const QString kFileBase = QStringLiteral("http://files.test:8888");

    CallRig();
    ~CallRig() override;

    FakeCallDevices devices;
    CallHub hub{engine, nullptr, devices, clock, kFileBase};

    // An incoming call (an invitation) from a peer.
    Q_INVOKABLE void ring(const QString &from, bool video);
    // An outgoing call to bob, waiting for the answer.
    Q_INVOKABLE void dial(const QString &name, bool video);
    // The callee accepts and ICE connects.
    Q_INVOKABLE void connectCall();
    // The last connection's ICE reports connected.
    Q_INVOKABLE void iceConnected();
    // The other party hangs up.
    Q_INVOKABLE void remoteEnd();
    Q_INVOKABLE void advance(int ms) { clock.advance(ms); }
    Q_INVOKABLE void setDevices(bool microphone, bool camera);
    // Any call ends and the engine is idle again; the devices are back.
    Q_INVOKABLE void reset();
    Q_INVOKABLE QString state() const { return nameOf(engine.callState()); }
};
