/*
 * Reads and writes the call signalling payloads, each reader picking its keys out of a decoded
 * payload and each writer building the JSON again. Wrongly typed members read as unset, so a
 * reader does not report a malformed payload; its caller has to check the fields it needs. The
 * session description and candidate templates serve both one-to-one calls and conferences,
 * differing only in frame type.
 */
#include "relay_payloads_calls.h"

#include "payload_members.h"

namespace protocol {

using namespace detail;

template<FrameType Type>
SessionDescriptionPayload<Type> SessionDescriptionPayload<Type>::read(const PayloadJson &payload)
{
    return SessionDescriptionPayload{textMember(payload, kSdp), textMember(payload, kDescriptionType)};
}

template<FrameType Type>
PayloadJson SessionDescriptionPayload<Type>::write() const
{
    return presentMembers(Member{kSdp, sdp}, Member{kDescriptionType, type});
}

// The definitions above are visible only in this file, so each frame type using the template must
// be instantiated here to link.
template struct SessionDescriptionPayload<FrameType::Offer>;
template struct SessionDescriptionPayload<FrameType::Answer>;
template struct SessionDescriptionPayload<FrameType::ConfOffer>;
template struct SessionDescriptionPayload<FrameType::ConfAnswer>;

template<FrameType Type>
IceCandidatePayload<Type> IceCandidatePayload<Type>::read(const PayloadJson &payload)
{
    return IceCandidatePayload{textMember(payload, kCandidate), textMember(payload, kSdpMid),
                               integerMember(payload, kSdpMLineIndex)};
}

template<FrameType Type>
PayloadJson IceCandidatePayload<Type>::write() const
{
    PayloadJson payload = presentMembers(Member{kCandidate, candidate});
    // Assigned after the candidate because the JSON type keeps insertion order, which fixes the
    // order of the keys in the text.
    payload[kSdpMid] = orNull(sdpMid);
    payload[kSdpMLineIndex] = orNull(sdpMLineIndex);
    return payload;
}

template struct IceCandidatePayload<FrameType::IceCandidate>;
template struct IceCandidatePayload<FrameType::ConfIce>;

CallInvitePayload CallInvitePayload::read(const PayloadJson &payload)
{
    // A video value of 1 or "true" is no JSON boolean, so booleanMember returns nothing and the
    // call counts as audio only.
    return CallInvitePayload{booleanMember(payload, kVideo).value_or(false)};
}

PayloadJson CallInvitePayload::write() const
{
    PayloadJson payload;
    // The payload starts as JSON null and becomes an object through this first keyed assignment.
    payload[kVideo] = video;
    return payload;
}

ConfInvitePayload ConfInvitePayload::read(const PayloadJson &payload)
{
    return ConfInvitePayload{textMember(payload, kGroupName), textMember(payload, kMode)};
}

PayloadJson ConfInvitePayload::write() const
{
    return presentMembers(Member{kGroupName, groupName}, Member{kMode, mode});
}

} // namespace protocol
