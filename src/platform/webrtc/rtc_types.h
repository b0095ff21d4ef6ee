#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

// The value types of the WebRTC layer, in the shapes of the W3C interfaces.

// A failure of a WebRTC operation (bad description, closed connection, capture failure...).
class RtcError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    explicit RtcError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// RTCSessionDescription: {"sdp": text, "type": "offer" | "answer" | "pranswer" | "rollback"}.
struct SessionDescription
{
    QString sdp;
    QString type;

    nlohmann::ordered_json toJson() const;
    // Reads the wire form; throws RecordError when "sdp" or "type" is missing or not a text.
    static SessionDescription fromJson(const nlohmann::ordered_json &json);
    bool operator==(const SessionDescription &) const = default;
};

// RTCIceCandidate: {"candidate": text, "sdpMid": text, "sdpMLineIndex": integer}.
struct IceCandidate
{
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;

    nlohmann::ordered_json toJson() const;
    // Reads the wire form; throws RecordError when "candidate" is not a text, "sdpMid" not a
    // text or "sdpMLineIndex" not a non-negative integer (both may be absent or null).
    static IceCandidate fromJson(const nlohmann::ordered_json &json);
    bool operator==(const IceCandidate &) const = default;
};

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class SignalingState { Stable, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer, Closed };
enum class TrackKind { Audio, Video };
enum class TransceiverDirection { SendRecv, SendOnly, RecvOnly, Inactive };

// The W3C names: "connected", "have-local-offer", "audio", "recvonly" ...
QString nameOf(IceConnectionState state);
QString nameOf(PeerConnectionState state);
QString nameOf(SignalingState state);
QString nameOf(TrackKind kind);
QString nameOf(TransceiverDirection direction);

Q_DECLARE_METATYPE(SessionDescription)
Q_DECLARE_METATYPE(IceCandidate)
