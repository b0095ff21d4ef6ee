#pragma once

#include "relay_payloads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

// The payloads of the frames users send one another about messages: a message (one-to-one, a
// file, or to a group), typing, a read receipt and the key exchange. The relay reads none of
// them but a message's "id" (taken from ChatMessagePayload::kId); the client takes the keys from
// here, its fast reading of a received message included.
namespace protocol {

// chat-relay, file-transfer and group-chat: the message. Every key is written, null when unset
// (as the client has always sent a message).
template<FrameType Type>
struct ChatMessagePayload
{
    static constexpr FrameType kType = Type;
    static constexpr const char *kId = "id";
    static constexpr const char *kFrom = "from";
    static constexpr const char *kTo = "to";
    static constexpr const char *kGroupId = "group_id";
    static constexpr const char *kContent = "content";
    static constexpr const char *kMsgType = "msg_type";
    static constexpr const char *kTimestamp = "timestamp";
    static constexpr const char *kStatus = "status";
    static constexpr const char *kFileName = "file_name";
    static constexpr const char *kFileSize = "file_size";
    static constexpr const char *kFileUrl = "file_url";
    static constexpr const char *kMimeType = "mime_type";
    static constexpr const char *kAudioDuration = "audio_duration";

    std::optional<std::string> id;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> groupId;
    std::optional<std::string> content;
    std::optional<std::string> msgType;
    std::optional<std::int64_t> timestamp;
    std::optional<std::string> status;
    std::optional<std::string> fileName;
    std::optional<std::int64_t> fileSize;
    std::optional<std::string> fileUrl;
    std::optional<std::string> mimeType;
    std::optional<std::int64_t> audioDuration;

    static ChatMessagePayload read(const PayloadJson &payload);
    PayloadJson write() const; // every key, in the order above
    bool operator==(const ChatMessagePayload &) const = default;
};

using ChatRelayPayload = ChatMessagePayload<FrameType::ChatRelay>;
using FileTransferPayload = ChatMessagePayload<FrameType::FileTransfer>;
using GroupChatPayload = ChatMessagePayload<FrameType::GroupChat>;
// The keys of a message, whichever of the three frames carries it.
using MessageKeys = ChatRelayPayload;

// A frame without a payload: its envelope says all.
template<FrameType Type>
struct NoPayload
{
    static constexpr FrameType kType = Type;

    bool operator==(const NoPayload &) const = default;
};

// typing: who types, to a user or in a group (the envelope's "from" and "group_id").
using TypingPayload = NoPayload<FrameType::Typing>;

// read-receipt: when the messages were read, in milliseconds since the epoch.
struct ReadReceiptPayload
{
    static constexpr FrameType kType = FrameType::ReadReceipt;
    static constexpr const char *kTs = "ts";

    std::optional<std::int64_t> ts; // written when set; read when an integer

    static ReadReceiptPayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const ReadReceiptPayload &) const = default;
};

// key-exchange: the sender's public key (base64).
struct KeyExchangePayload
{
    static constexpr FrameType kType = FrameType::KeyExchange;
    static constexpr const char *kPublicKey = "public_key";

    std::optional<std::string> publicKey; // written when set

    static KeyExchangePayload read(const PayloadJson &payload);
    PayloadJson write() const;
    bool operator==(const KeyExchangePayload &) const = default;
};

using ChatPayloads = std::tuple<ChatRelayPayload, FileTransferPayload, GroupChatPayload, TypingPayload,
                                ReadReceiptPayload, KeyExchangePayload>;

} // namespace protocol
