/*
 * Converts the payloads users send one another about messages between JSON and structs of optional
 * fields. One template serves the three message frames and writes its full set of keys, whereas
 * the read receipt and key exchange leave out what is unset. Reading does not validate: a missing
 * key and one of the wrong type both end as an unset field.
 */
#include "relay_payloads_chat.h"

#include "payload_members.h"

namespace protocol {

using namespace detail;

template<FrameType Type>
ChatMessagePayload<Type> ChatMessagePayload<Type>::read(const PayloadJson &payload)
{
    // Filled by position, so this list must follow the declaration order of the fields. Most are
    // optional texts, and exchanging two of them, such as from and to, would compile and silently
    // mix up the message.
    return ChatMessagePayload{textMember(payload, kId),       textMember(payload, kFrom),
                              textMember(payload, kTo),       textMember(payload, kGroupId),
                              textMember(payload, kContent),  textMember(payload, kMsgType),
                              integerMember(payload, kTimestamp), textMember(payload, kStatus),
                              textMember(payload, kFileName), integerMember(payload, kFileSize),
                              textMember(payload, kFileUrl),  textMember(payload, kMimeType),
                              integerMember(payload, kAudioDuration)};
}

template<FrameType Type>
PayloadJson ChatMessagePayload<Type>::write() const
{
    return everyMember(Member{kId, id}, Member{kFrom, from}, Member{kTo, to}, Member{kGroupId, groupId},
                       Member{kContent, content}, Member{kMsgType, msgType}, Member{kTimestamp, timestamp},
                       Member{kStatus, status}, Member{kFileName, fileName}, Member{kFileSize, fileSize},
                       Member{kFileUrl, fileUrl}, Member{kMimeType, mimeType},
                       Member{kAudioDuration, audioDuration});
}

// A further frame carrying a message needs its instantiation here, as the member definitions are
// not in the header.
template struct ChatMessagePayload<FrameType::ChatRelay>;
template struct ChatMessagePayload<FrameType::FileTransfer>;
template struct ChatMessagePayload<FrameType::GroupChat>;

ReadReceiptPayload ReadReceiptPayload::read(const PayloadJson &payload)
{
    // Only a JSON integer counts: "1700" as text or 1700.0 leaves ts unset.
    return ReadReceiptPayload{integerMember(payload, kTs)};
}

PayloadJson ReadReceiptPayload::write() const
{
    return presentMembers(Member{kTs, ts});
}

KeyExchangePayload KeyExchangePayload::read(const PayloadJson &payload)
{
    return KeyExchangePayload{textMember(payload, kPublicKey)};
}

PayloadJson KeyExchangePayload::write() const
{
    return presentMembers(Member{kPublicKey, publicKey});
}

} // namespace protocol
