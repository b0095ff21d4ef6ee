#pragma once

#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// One remote member of a conference with whom a connection exists or is being built: its
// name, its connection, its stream and renderer, and the ICE candidates that came before the
// remote description they belong to.
class ConferenceParticipant : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ nameText CONSTANT)
    Q_PROPERTY(QString avatarUrl READ avatarUrlText CONSTANT)
    Q_PROPERTY(VideoRenderer *renderer READ renderer CONSTANT)

public:
    ConferenceParticipant(QString name, std::optional<QString> avatarUrl, QObject *parent = nullptr);

    const QString name;
    const std::optional<QString> avatarUrl;
    PeerConnectionPtr peerConnection;
    MediaStreamPtr remoteStream;
    QList<IceCandidate> pendingCandidates;
    bool remoteDescriptionSet = false;
    // An offer of ours is being made on the connection (created, not yet set as the local
    // description): an offer from the member meanwhile is a glare too.
    bool makingOffer = false;

    VideoRenderer *renderer() const { return m_renderer; }
    QCoro::Task<> initRenderer();
    // Adds the candidate to the connection once the remote description is set; buffers it
    // before that.
    QCoro::Task<> addIceCandidate(IceCandidate candidate);
    // The remote description is set: the buffered candidates go to the connection in order (a
    // failing one is logged and skipped).
    QCoro::Task<> flushCandidates();
    // The remote stream becomes the renderer's source.
    void showStream(MediaStreamPtr stream);
    // Closes the connection and lets go of the stream and the renderer.
    void dispose();
    // Closes the connection and forgets it (a glare or a failed negotiation).
    void dropConnection();

private:
    QString nameText() const { return name; }
    QString avatarUrlText() const { return avatarUrl.value_or(QString()); }

    VideoRenderer *m_renderer;
};
