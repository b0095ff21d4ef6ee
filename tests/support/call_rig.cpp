/*
 * Plays the other party to the engine: call messages enter through the fake signalling, ICE state
 * through the scripted peer connection. Bob is made a contact before the engine initializes.
 */
#include "call_rig.h"

#include "await_task.h"

CallRig::CallRig()
{
    signaling.contacts.insert(kBob, ChatUser{.id = kBob, .username = QStringLiteral("bob"),
                                             .avatarUrl = QStringLiteral("/uploads/bob.png")});
    awaitTask(engine.initialize(signaling));
}

CallRig::~CallRig()
{
    engine.dispose();
}

void CallRig::ring(const QString &from, bool video)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["video"] = video;
    signaling.deliverCall("call-invite", from, payload);
}

void CallRig::dial(const QString &name, bool video)
{
    awaitTask(engine.startCall(kBob, name, video));
}

void CallRig::connectCall()
{
    // Needs a current remote user, so dial or ring comes first; the optional is dereferenced
    // unchecked.
    signaling.deliverCall("call-accept", *engine.remoteUserId());
    iceConnected();
}

void CallRig::iceConnected()
{
    if (FakePeerConnection *pc = platform.last())
        pc->reportIceState(IceConnectionState::Connected);
}

void CallRig::remoteEnd()
{
    if (engine.remoteUserId())
        signaling.deliverCall("call-end", *engine.remoteUserId());
}

void CallRig::setDevices(bool microphone, bool camera)
{
    devices.microphone = microphone;
    devices.camera = camera;
}

void CallRig::reset()
{
    if (engine.remoteUserId())
        engine.endCall();
    // Advanced even without a current call, since one ended by remoteEnd may still be waiting out
    // this delay on the manual clock.
    clock.advance(WebRTCService::kIdleAfterEndMs);
    setDevices(true, true);
}
