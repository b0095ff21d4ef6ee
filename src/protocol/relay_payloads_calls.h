#pragma once

#include "relay_payloads_chat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

// The payloads of call signalling, between two users (offer … call-end) and among the members
// of a group in a full-mesh conference (conf-…). A session description and an ICE candidate are
// carried as the media layer writes them; the relay reads none of these payloads.
namespace protocol {

// offer, answer, conf-offer, conf-answer: a session description.
template<FrameType Type>
struct SessionDescriptionPayload
{
    static constexpr FrameType kType = Type;
    static constexpr const char *kSdp = "sdp";
    static constexpr const char *kDescriptionType = "type"; // "offer" or "answer"

    std::optional<std::string> sdp; // texts, written when set
    std::optional<std::string> type;

    static SessionDescriptionPayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const SessionDescriptionPayload &) const = default;
};

using OfferPayload = SessionDescriptionPayload<FrameType::Offer>;
using AnswerPayload = SessionDescriptionPayload<FrameType::Answer>;
using ConfOfferPayload = SessionDescriptionPayload<FrameType::ConfOffer>;
using ConfAnswerPayload = SessionDescriptionPayload<FrameType::ConfAnswer>;
// The keys of a session description, whichever frame carries it.
using DescriptionKeys = OfferPayload;

// ice-candidate, conf-ice: one ICE candidate.
template<FrameType Type>
struct IceCandidatePayload
{
    static constexpr FrameType kType = Type;
    static constexpr const char *kCandidate = "candidate";
    static constexpr const char *kSdpMid = "sdpMid";
    static constexpr const char *kSdpMLineIndex = "sdpMLineIndex";

    std::optional<std::string> candidate; // written when set
    std::optional<std::string> sdpMid; // written always, null when unset
    std::optional<std::int64_t> sdpMLineIndex; // written always, null when unset

    static IceCandidatePayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const IceCandidatePayload &) const = default;
};

using IceCandidateFramePayload = IceCandidatePayload<FrameType::IceCandidate>;
using ConfIcePayload = IceCandidatePayload<FrameType::ConfIce>;
// The keys of a candidate, whichever frame carries it.
using CandidateKeys = IceCandidateFramePayload;

// call-invite: whether the call is a video call.
struct CallInvitePayload
{
    static constexpr FrameType kType = FrameType::CallInvite;
    static constexpr const char *kVideo = "video";

    bool video = false; // anything but true reads as false

    static CallInvitePayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const CallInvitePayload &) const = default;
};

// call-accept, call-reject, call-end: the envelope says all.
using CallAcceptPayload = NoPayload<FrameType::CallAccept>;
using CallRejectPayload = NoPayload<FrameType::CallReject>;
using CallEndPayload = NoPayload<FrameType::CallEnd>;

// The modes of a conference as an invitation names them.
inline constexpr std::string_view kConfVideoMode = "video";
inline constexpr std::string_view kConfAudioMode = "audio";

// conf-invite: the group's name and the conference's mode.
struct ConfInvitePayload
{
    static constexpr FrameType kType = FrameType::ConfInvite;
    static constexpr const char *kGroupName = "group_name";
    static constexpr const char *kMode = "mode";

    std::optional<std::string> groupName; // texts, written when set
    std::optional<std::string> mode; // kConfVideoMode or kConfAudioMode

    static ConfInvitePayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const ConfInvitePayload &) const = default;
};

// conf-accept (a member joins) and conf-leave (a member goes): the envelope's "from" and
// "group_id" say all.
using ConfAcceptPayload = NoPayload<FrameType::ConfAccept>;
using ConfLeavePayload = NoPayload<FrameType::ConfLeave>;

using CallPayloads = std::tuple<OfferPayload, AnswerPayload, IceCandidateFramePayload, CallInvitePayload,
                                CallAcceptPayload, CallRejectPayload, CallEndPayload, ConfInvitePayload,
                                ConfAcceptPayload, ConfLeavePayload, ConfOfferPayload, ConfAnswerPayload,
                                ConfIcePayload>;

} // namespace protocol
