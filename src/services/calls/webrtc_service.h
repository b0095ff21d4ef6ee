#pragma once

#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"
#include "services/calls/call_types.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class CallKitService;
class CallSignaling;
class ChatService;
class Timer;
class TimerSource;
class WakeLock;
class WebRtcPlatform;

// The one-to-one call engine: places, answers, rejects and ends voice and video calls over one
// peer connection, with all signalling through the relay. Screens draw from its properties and
// redraw on changed().
//
// Beyond the plain steps, chosen behaviour: a "call-invite" that arrives while a call is held
// closes that call's connection and capture (and forgets its queued offer and candidates)
// before the new call's are made; a capture or negotiation result that arrives after the call
// it belonged to has ended (or was replaced) is stopped and discarded. Every change is
// notified, the display name of an incoming call included.
class WebRTCService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(CallEnums::CallState callState READ callState NOTIFY changed)
    Q_PROPERTY(CallEnums::CallType callType READ callType NOTIFY changed)
    Q_PROPERTY(QString remoteUserId READ remoteUserIdText NOTIFY changed)
    Q_PROPERTY(QString remoteName READ remoteNameText NOTIFY changed)
    Q_PROPERTY(QString remoteAvatarUrl READ remoteAvatarUrlText NOTIFY changed)
    Q_PROPERTY(bool isCaller READ isCaller NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isCameraOff READ isCameraOff NOTIFY changed)
    Q_PROPERTY(bool isSpeakerOn READ isSpeakerOn NOTIFY changed)
    Q_PROPERTY(bool isFrontCamera READ isFrontCamera NOTIFY changed)
    Q_PROPERTY(VideoRenderer *localRenderer READ localRenderer CONSTANT)
    Q_PROPERTY(VideoRenderer *remoteRenderer READ remoteRenderer CONSTANT)

public:
    using Json = nlohmann::ordered_json;
    static constexpr qint64 kIdleAfterEndMs = 1000;
    static constexpr qint64 kAudioRouteDelayMs = 500;

    WebRTCService(WebRtcPlatform &platform, CallKitService &callKit, WakeLock &wakeLock, TimerSource &timers,
                  QObject *parent = nullptr);
    ~WebRTCService() override;

    // The peer-connection configuration ({"iceServers": [...]}, see IceServerSettings); none
    // until set.
    void setPeerConnectionConfiguration(Json configuration);
    const Json &peerConnectionConfiguration() const { return m_configuration; }
    // Capture constraints by call kind; offer constraints of the caller.
    static Json mediaConstraints(bool video);
    static Json offerConstraints(bool video);

    // Only the first call takes effect. The signalling object must outlive the service.
    QCoro::Task<> initialize(ChatService &chat);
    QCoro::Task<> initialize(CallSignaling &signaling);

    QCoro::Task<> startCall(QString peerId, QString peerName, bool isVideo);
    QCoro::Task<> answerCall(QString callerId, bool isVideo);
    void rejectCall();
    void endCall();
    void toggleMute();
    void toggleCamera();
    QCoro::Task<> toggleSpeaker();
    QCoro::Task<> switchCamera();
    void dispose();

    CallState callState() const { return m_callState; }
    CallType callType() const { return m_callType; }
    const std::optional<QString> &remoteUserId() const { return m_remoteUserId; }
    const std::optional<QString> &remoteName() const { return m_remoteName; }
    std::optional<QString> remoteAvatarUrl() const;
    bool isCaller() const { return m_isCaller; }
    bool isMuted() const { return m_isMuted; }
    bool isCameraOff() const { return m_isCameraOff; }
    bool isSpeakerOn() const { return m_isSpeakerOn; }
    bool isFrontCamera() const { return m_isFrontCamera; }
    VideoRenderer *localRenderer() const { return m_localRenderer; }
    VideoRenderer *remoteRenderer() const { return m_remoteRenderer; }

    // For front ends that report media: decoded audio buffers and video frames received from
    // the remote party in this call so far.
    quint64 remoteAudioReceived() const { return remoteMediaReceived(TrackKind::Audio); }
    quint64 remoteVideoReceived() const { return remoteMediaReceived(TrackKind::Video); }

signals:
    void changed();

private:
    QString remoteUserIdText() const { return m_remoteUserId.value_or(QString()); }
    QString remoteNameText() const { return m_remoteName.value_or(QString()); }
    QString remoteAvatarUrlText() const { return remoteAvatarUrl().value_or(QString()); }
    quint64 remoteMediaReceived(TrackKind kind) const;

    QCoro::Task<> _handleSignal(Json frame);
    void _handleCallSignal(const Json &frame);
    void _createPC();
    QCoro::Task<> _getMedia(bool isVideo);
    void _applyAudioRouteWithRetries();
    void _endSequence();
    void _cleanup();
    // Closes the connection and capture of the call held (an invitation replaces it).
    void _releaseCall();
    QCoro::Task<> _answerOffer(PeerConnectionPtr pc, SessionDescription offer);
    void _onIceState(const PeerConnection *pc, IceConnectionState state);
    QString _displayName(const QString &userId) const;
    void _setSpeakerphone(bool on, bool logFailure);
    // Runs an operation started by an event, logging what it throws.
    void _runDetached(QCoro::Task<> task, const char *what);
    void notify() { emit changed(); }

    WebRtcPlatform &m_platform;
    CallKitService &m_callKit;
    WakeLock &m_wakeLock;
    std::unique_ptr<Timer> m_idleTimer;
    std::unique_ptr<Timer> m_audioRouteTimer;
    Json m_configuration;

    CallState m_callState = CallState::Idle;
    CallType m_callType = CallType::Audio;
    std::optional<QString> m_remoteUserId;
    std::optional<QString> m_remoteName;
    bool m_isCaller = false;
    bool m_isMuted = false;
    bool m_isCameraOff = false;
    bool m_isSpeakerOn = false;
    bool m_isFrontCamera = true;
    VideoRenderer *m_localRenderer;
    VideoRenderer *m_remoteRenderer;

    std::unique_ptr<CallSignaling> m_ownSignaling;
    QPointer<CallSignaling> m_signaling;
    PeerConnectionPtr m_peerConnection;
    MediaStreamPtr m_localStream;
    MediaStreamPtr m_remoteStream;
    std::optional<SessionDescription> m_pendingOffer;
    QList<IceCandidate> m_pendingCandidates;
    QMetaObject::Connection m_signalSubscription;
    QMetaObject::Connection m_callSubscription;
    // Counts ends and replacements of calls: work begun for an earlier call is discarded.
    quint64 m_epoch = 0;
};
