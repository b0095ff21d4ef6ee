/*
 * Converts session descriptions and ICE candidates to and from their JSON wire form, and turns the
 * enum values into their names. Writing and reading use the same key constants, so both directions
 * agree on the member names. Reading goes through JsonFields: a missing required text ends in
 * fail() with the offending key, while an optional member that is absent stays unset. The
 * functions share no state and need no order of calls.
 */
#include "platform/webrtc/rtc_types.h"

#include "models/json_fields.h"
#include "models/record_error.h"
#include "protocol/relay_payloads_calls.h"

using Json = nlohmann::ordered_json;
// The keys as the call signalling frames carry a description and a candidate.
using Description = protocol::DescriptionKeys;
using Candidate = protocol::CandidateKeys;

Json SessionDescription::toJson() const
{
    Json json = Json::object();
    json[Description::kSdp] = sdp.toStdString();
    json[Description::kDescriptionType] = type.toStdString();
    return json;
}

SessionDescription SessionDescription::fromJson(const Json &json)
{
    const JsonFields fields(json, "SessionDescription");
    SessionDescription description;
    const auto sdp = fields.text(Description::kSdp);
    const auto type = fields.text(Description::kDescriptionType);
    // fail() must not return: the dereferences below rely on both texts being present once these
    // checks are passed.
    if (!sdp)
        fields.fail(Description::kSdp, "a string");
    if (!type)
        fields.fail(Description::kDescriptionType, "a string");
    description.sdp = *sdp;
    description.type = *type;
    return description;
}

Json IceCandidate::toJson() const
{
    Json json = Json::object();
    json[Candidate::kCandidate] = candidate.toStdString();
    // An unset mid or index is written as an explicit null, so the object has all three keys in
    // the same order every time; fromJson reads a null back as unset.
    json[Candidate::kSdpMid] = sdpMid ? Json(sdpMid->toStdString()) : Json();
    json[Candidate::kSdpMLineIndex] = sdpMLineIndex ? Json(*sdpMLineIndex) : Json();
    return json;
}

IceCandidate IceCandidate::fromJson(const Json &json)
{
    const JsonFields fields(json, "IceCandidate");
    IceCandidate c;
    const auto candidate = fields.text(Candidate::kCandidate);
    if (!candidate)
        fields.fail(Candidate::kCandidate, "a string");
    c.candidate = *candidate;
    // Unlike the candidate text, a missing mid is no error and leaves the optional empty.
    c.sdpMid = fields.text(Candidate::kSdpMid);
    if (const auto index = fields.integer(Candidate::kSdpMLineIndex)) {
        // The range is checked before the cast to int, so the cast cannot change the value: 0 and
        // 65535 pass, -1 and 65536 are refused.
        if (*index < 0 || *index > 0xffff)
            fields.fail(Candidate::kSdpMLineIndex, "an m-line index");
        c.sdpMLineIndex = int(*index);
    }
    return c;
}

QString nameOf(IceConnectionState state)
{
    // There is no default label, so compilers can warn when a new enumerator has no name here. A
    // value outside the enumerators falls through to the empty string.
    switch (state) {
    case IceConnectionState::New: return QStringLiteral("new");
    case IceConnectionState::Checking: return QStringLiteral("checking");
    case IceConnectionState::Connected: return QStringLiteral("connected");
    case IceConnectionState::Completed: return QStringLiteral("completed");
    case IceConnectionState::Failed: return QStringLiteral("failed");
    case IceConnectionState::Disconnected: return QStringLiteral("disconnected");
    case IceConnectionState::Closed: return QStringLiteral("closed");
    }
    return {};
}

QString nameOf(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::New: return QStringLiteral("new");
    case PeerConnectionState::Connecting: return QStringLiteral("connecting");
    case PeerConnectionState::Connected: return QStringLiteral("connected");
    case PeerConnectionState::Disconnected: return QStringLiteral("disconnected");
    case PeerConnectionState::Failed: return QStringLiteral("failed");
    case PeerConnectionState::Closed: return QStringLiteral("closed");
    }
    return {};
}

QString nameOf(SignalingState state)
{
    switch (state) {
    case SignalingState::Stable: return QStringLiteral("stable");
    case SignalingState::HaveLocalOffer: return QStringLiteral("have-local-offer");
    case SignalingState::HaveRemoteOffer: return QStringLiteral("have-remote-offer");
    case SignalingState::HaveLocalPranswer: return QStringLiteral("have-local-pranswer");
    case SignalingState::HaveRemotePranswer: return QStringLiteral("have-remote-pranswer");
    case SignalingState::Closed: return QStringLiteral("closed");
    }
    return {};
}

QString nameOf(TrackKind kind)
{
    return kind == TrackKind::Audio ? QStringLiteral("audio") : QStringLiteral("video");
}

QString nameOf(TransceiverDirection direction)
{
    switch (direction) {
    case TransceiverDirection::SendRecv: return QStringLiteral("sendrecv");
    case TransceiverDirection::SendOnly: return QStringLiteral("sendonly");
    case TransceiverDirection::RecvOnly: return QStringLiteral("recvonly");
    case TransceiverDirection::Inactive: return QStringLiteral("inactive");
    }
    return {};
}
