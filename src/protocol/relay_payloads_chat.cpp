#include "relay_payloads_chat.h"

#include "payload_members.h"

namespace protocol {

using namespace detail;

template<FrameType Type>
ChatMessagePayload<Type> ChatMessagePayload<Type>::read(const PayloadJson &payload)
{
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
    PayloadJson payload = PayloadJson::object();
    payload[kId] = orNull(id);
    payload[kFrom] = orNull(from);
    payload[kTo] = orNull(to);
    payload[kGroupId] = orNull(groupId);
    payload[kContent] = orNull(content);
    payload[kMsgType] = orNull(msgType);
    payload[kTimestamp] = orNull(timestamp);
    payload[kStatus] = orNull(status);
    payload[kFileName] = orNull(fileName);
    payload[kFileSize] = orNull(fileSize);
    payload[kFileUrl] = orNull(fileUrl);
    payload[kMimeType] = orNull(mimeType);
    payload[kAudioDuration] = orNull(audioDuration);
    return payload;
}

template struct ChatMessagePayload<FrameType::ChatRelay>;
template struct ChatMessagePayload<FrameType::FileTransfer>;
template struct ChatMessagePayload<FrameType::GroupChat>;

ReadReceiptPayload ReadReceiptPayload::read(const PayloadJson &payload)
{
    return ReadReceiptPayload{integerMember(payload, kTs)};
}

PayloadJson ReadReceiptPayload::write() const
{
    PayloadJson payload = PayloadJson::object();
    if (ts)
        payload[kTs] = *ts;
    return payload;
}

KeyExchangePayload KeyExchangePayload::read(const PayloadJson &payload)
{
    return KeyExchangePayload{textMember(payload, kPublicKey)};
}

PayloadJson KeyExchangePayload::write() const
{
    PayloadJson payload = PayloadJson::object();
    if (publicKey)
        payload[kPublicKey] = *publicKey;
    return payload;
}

} // namespace protocol
