/*
 * Keeps one remote member's connection, stream and renderer together and holds ICE candidates back
 * until they can be used. Candidates queue until flushCandidates marks the remote description as
 * set, so it has to be called after setRemoteDescription succeeds. dropConnection takes the mark
 * away, and candidates for the next connection queue again.
 */
#include "services/calls/conference_participant.h"

#include "core/error_text.h"
#include "core/logging.h"

#include <QPointer>

ConferenceParticipant::ConferenceParticipant(QString n, std::optional<QString> avatar, QObject *parent)
    : QObject(parent)
    , name(std::move(n))
    , avatarUrl(std::move(avatar))
    , m_renderer(new VideoRenderer(this))
{
}

QCoro::Task<> ConferenceParticipant::initRenderer()
{
    m_renderer->initialize();
    co_return;
}

QCoro::Task<> ConferenceParticipant::addIceCandidate(IceCandidate candidate)
{
    if (remoteDescriptionSet && peerConnection) {
        const PeerConnectionPtr pc = peerConnection; // kept alive while the candidate is added
        co_await pc->addIceCandidate(std::move(candidate));
        co_return;
    }
    pendingCandidates.append(std::move(candidate));
}

QCoro::Task<> ConferenceParticipant::flushCandidates()
{
    // Set before the waits below: a candidate arriving during them goes straight to the connection
    // instead of into a list that was already taken.
    remoteDescriptionSet = true;
    if (!peerConnection)
        co_return;
    QPointer<ConferenceParticipant> self(this);
    const PeerConnectionPtr pc = peerConnection;
    const QList<IceCandidate> buffered = pendingCandidates;
    pendingCandidates.clear();
    for (const IceCandidate &candidate : buffered) {
        try {
            co_await pc->addIceCandidate(candidate);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[Conference] Flush ICE error: ") + errorText(e));
        }
        // After a wait the participant may be gone or have another connection, for which the
        // remaining candidates were not meant.
        if (!self || pc != peerConnection)
            co_return;
    }
}

void ConferenceParticipant::showStream(MediaStreamPtr stream)
{
    remoteStream = std::move(stream);
    m_renderer->setSrcObject(remoteStream);
}

void ConferenceParticipant::dropConnection()
{
    if (peerConnection)
        peerConnection->close();
    // The buffered candidates stay; a caller that no longer wants them clears them itself.
    peerConnection.reset();
    remoteDescriptionSet = false;
}

void ConferenceParticipant::dispose()
{
    pendingCandidates.clear();
    if (remoteStream)
        remoteStream->dispose();
    remoteStream.reset();
    dropConnection();
    m_renderer->dispose();
}
