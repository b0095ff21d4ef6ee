#pragma once

#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"
#include "services/calls/conference_participant.h"
#include "services/calls/conference_types.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ChatService;
class ConferenceSignaling;
class PreferencesStore;
class Ringer;
class Timer;
class TimerSource;
class WebRtcPlatform;

// The group conference engine: a full mesh among the present members of one group, one peer
// connection per pair, every member sending its microphone (and camera) to every other one.
// Signalling goes through the relay: invitations, acceptances and departures to the group,
// offers, answers and candidates to single members. Each newcomer receives one offer from every
// present member and only answers; offers are otherwise made only on reconnection. Received
// frames are handled one at a time in arrival order. Screens draw from its properties and
// redraw on changed().
//
// Chosen here: a capture that completes after a leave (or after the conference it was made for
// was cleaned up) is stopped and the state is left as the leave set it.
class ConferenceService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConferenceEnums::ConferenceState conferenceState READ conferenceState NOTIFY changed)
    Q_PROPERTY(ConferenceEnums::ConferenceMode mode READ mode NOTIFY changed)
    Q_PROPERTY(QString groupId READ groupIdText NOTIFY changed)
    Q_PROPERTY(QString groupName READ groupNameText NOTIFY changed)
    Q_PROPERTY(QStringList participantIds READ participantIds NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isCameraOff READ isCameraOff NOTIFY changed)
    Q_PROPERTY(bool isFrontCamera READ isFrontCamera NOTIFY changed)
    Q_PROPERTY(bool connectionLost READ connectionLost NOTIFY changed)
    Q_PROPERTY(VideoRenderer *localRenderer READ localRenderer CONSTANT)
    Q_PROPERTY(QString pendingInviteGroupId READ pendingInviteGroupIdText NOTIFY changed)
    Q_PROPERTY(QString pendingInviteGroupName READ pendingInviteGroupNameText NOTIFY changed)
    Q_PROPERTY(QString pendingInviterName READ pendingInviterNameText NOTIFY changed)
    Q_PROPERTY(ConferenceEnums::ConferenceMode pendingInviteMode READ pendingInviteMode NOTIFY changed)

public:
    using Json = nlohmann::ordered_json;
    using ParticipantPtr = std::shared_ptr<ConferenceParticipant>;
    static constexpr qint64 kIdleAfterLeaveMs = 1000;
    static constexpr qint64 kReconnectDelayMs = 3000;
    // How long an offer may wait for its answer before its participant is dropped (a member
    // that vanished, killed or cut off, answers nobody).
    static constexpr int kDefaultAnswerTimeoutMs = 15000;

    ConferenceService(WebRtcPlatform &platform, Ringer &ringtone, TimerSource &timers, QObject *parent = nullptr);
    ~ConferenceService() override;

    // The peer-connection configuration shared with the call engine; none until set.
    void setPeerConnectionConfiguration(Json configuration);
    // The profile's "media/confAnswerTimeoutMs" (a positive number), else the default.
    static int answerTimeoutFrom(const PreferencesStore &prefs);
    void setAnswerTimeoutMs(int ms) { m_answerTimeoutMs = ms; }
    // Capture constraints and offer constraints by mode.
    static Json mediaConstraints(ConferenceMode mode);
    static Json offerConstraints(ConferenceMode mode);

    // Only the first call takes effect. The signalling object must outlive the service.
    QCoro::Task<> initialize(ChatService &chat);
    QCoro::Task<> initialize(ConferenceSignaling &signaling);

    QCoro::Task<> startConference(QString groupId, QString groupName, ConferenceMode mode);
    QCoro::Task<> joinConference(QString groupId, QString groupName, ConferenceMode mode);
    void declineInvite();
    QCoro::Task<> rejoinConference();
    void leaveConference();
    void toggleMute();
    void toggleCamera();
    QCoro::Task<> switchCamera();
    void dispose();

    ConferenceState conferenceState() const { return m_conferenceState; }
    ConferenceMode mode() const { return m_mode; }
    const std::optional<QString> &groupId() const { return m_groupId; }
    const std::optional<QString> &groupName() const { return m_groupName; }
    // Remote members in insertion order.
    QStringList participantIds() const;
    ConferenceParticipant *participant(const QString &userId) const;
    bool isMuted() const { return m_isMuted; }
    bool isCameraOff() const { return m_isCameraOff; }
    bool isFrontCamera() const { return m_isFrontCamera; }
    bool connectionLost() const { return m_connectionLost; }
    VideoRenderer *localRenderer() const { return m_localRenderer; }
    const MediaStreamPtr &localStream() const { return m_localStream; }
    const std::optional<QString> &pendingInviteGroupId() const { return m_pendingInviteGroupId; }
    const std::optional<QString> &pendingInviteGroupName() const { return m_pendingInviteGroupName; }
    const std::optional<QString> &pendingInviterName() const { return m_pendingInviterName; }
    ConferenceMode pendingInviteMode() const { return m_pendingInviteMode; }

public slots:
    // The ring tone could not be played (reported by the player after it started).
    void ringtoneFailed(const QString &error);

signals:
    void changed();

private:
    QString groupIdText() const { return m_groupId.value_or(QString()); }
    QString groupNameText() const { return m_groupName.value_or(QString()); }
    QString pendingInviteGroupIdText() const { return m_pendingInviteGroupId.value_or(QString()); }
    QString pendingInviteGroupNameText() const { return m_pendingInviteGroupName.value_or(QString()); }
    QString pendingInviterNameText() const { return m_pendingInviterName.value_or(QString()); }

    void _handleSignal(const Json &frame);
    QCoro::Task<> _processNextSignal();
    QCoro::Task<> _handleSignalImpl(Json frame);
    void _onConfInvite(const QString &sender, const QString &groupId, const Json &payload);
    void _onConfAccept(const QString &sender, const QString &groupId);
    void _removePeer(const QString &sender);
    QCoro::Task<> _onConfOffer(QString sender, Json payload);
    QCoro::Task<> _onConfAnswer(QString sender, Json payload);
    QCoro::Task<> _onConfIce(QString sender, Json payload);
    QCoro::Task<> _initiateConnectionTo(QString member);
    PeerConnectionPtr _createPC(const QString &member);
    void _scheduleReconnect(const QString &member);
    QCoro::Task<> _reconnectPeer(QString member);
    // False when the conference was left or cleaned up while the devices opened.
    QCoro::Task<bool> _acquireLocalMedia();
    void _playRingtone();
    void _stopRingtone();
    void _cleanup();

    // A participant made by the display-name rule, its renderer initialised; null when the
    // conference was cleaned up meanwhile.
    QCoro::Task<ParticipantPtr> _newParticipant(QString member);
    void _insertParticipant(const QString &member, ParticipantPtr participant);
    ParticipantPtr _takeParticipant(const QString &member);
    ParticipantPtr _participantOf(const QString &member) const;
    // The connection is still the one the member's participant holds.
    bool _isCurrent(const QString &member, const PeerConnection *pc) const;
    void _onIceState(const QString &member, IceConnectionState state);
    void _onRemoteStream(const QString &member, const MediaStreamPtr &stream);
    void _cancelReconnect(const QString &member);
    // The offer on pc waits for its answer; without one in time the participant goes.
    void _awaitAnswer(const QString &member, const PeerConnectionPtr &pc);
    void _onAnswerTimeout(const QString &member, const std::weak_ptr<PeerConnection> &pc);
    void _sendAccept();
    void _runDetached(QCoro::Task<> task, QString what);
    void notify() { emit changed(); }

    WebRtcPlatform &m_platform;
    Ringer &m_ringtone;
    TimerSource &m_timers;
    std::unique_ptr<Timer> m_idleTimer;
    Json m_configuration;

    ConferenceState m_conferenceState = ConferenceState::Idle;
    ConferenceMode m_mode = ConferenceMode::Video;
    std::optional<QString> m_groupId;
    std::optional<QString> m_groupName;
    std::vector<std::pair<QString, ParticipantPtr>> m_participants;
    bool m_isMuted = false;
    bool m_isCameraOff = false;
    bool m_isFrontCamera = true;
    bool m_connectionLost = false;
    VideoRenderer *m_localRenderer;
    std::optional<QString> m_pendingInviteGroupId;
    std::optional<QString> m_pendingInviteGroupName;
    std::optional<QString> m_pendingInviterName;
    ConferenceMode m_pendingInviteMode = ConferenceMode::Video;

    std::unique_ptr<ConferenceSignaling> m_ownSignaling;
    QPointer<ConferenceSignaling> m_signaling;
    QMetaObject::Connection m_signalSubscription;
    MediaStreamPtr m_localStream;
    QHash<QString, std::shared_ptr<Timer>> m_reconnectTimers;
    QHash<QString, std::shared_ptr<Timer>> m_answerTimers;
    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
    QList<Json> m_signalQueue;
    bool m_processingSignals = false;
    // Counts clean-ups: a capture begun before one is stopped when it completes.
    quint64 m_epoch = 0;
};
