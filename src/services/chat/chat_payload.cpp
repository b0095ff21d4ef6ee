#include "services/chat/chat_payload.h"

#include "models/json_fields.h"
#include "protocol/relay_payloads_chat.h"
#include "protocol/wire_json.h"
#include "services/chat/relay_frames.h"

namespace {

using Json = nlohmann::ordered_json;
using Kind = ChatPayload::Kind;

// The fields read, in the order the full reading reads them (a refusal names the first field of
// the wrong kind in this order); "group_id" and "to" only for their kind of message.
struct Field
{
    std::string_view key;
    std::optional<QString> ChatPayload::*text = nullptr;
    std::optional<qint64> ChatPayload::*integer = nullptr;
    std::optional<Kind> only = std::nullopt;
};
using Keys = protocol::MessageKeys;
const Field kFields[] = {
    {Keys::kGroupId, &ChatPayload::groupId, nullptr, Kind::group},
    {Keys::kContent, &ChatPayload::content},
    {Keys::kId, &ChatPayload::id},
    {Keys::kMsgType, &ChatPayload::msgType},
    {Keys::kFileName, &ChatPayload::fileName},
    {Keys::kFileSize, nullptr, &ChatPayload::fileSize},
    {Keys::kFileUrl, &ChatPayload::fileUrl},
    {Keys::kMimeType, &ChatPayload::mimeType},
    {Keys::kAudioDuration, nullptr, &ChatPayload::audioDuration},
    {Keys::kTo, &ChatPayload::to, nullptr, Kind::direct},
};

bool reads(const Field &field, Kind kind)
{
    return !field.only || *field.only == kind;
}

// Takes the fields from a flat payload as it is walked; stops at a value of the wrong kind,
// which the full reading then reports.
class FieldVisitor : public wirejson::FlatVisitor
{
public:
    FieldVisitor(ChatPayload &fields, Kind kind)
        : m_fields(fields)
        , m_kind(kind)
    {
    }

    bool member(std::string_view key, Json &&value) override
    {
        const Field *field = read(key);
        if (!field)
            return true;
        if (field->text) {
            auto &target = m_fields.*field->text;
            if (value.is_null())
                target.reset();
            else if (value.is_string())
                target = toQString(value);
            else
                return false;
        } else {
            auto &target = m_fields.*field->integer;
            target = value.is_null() ? std::nullopt : jsonInteger(value);
            if (!value.is_null() && !target)
                return false;
        }
        return true;
    }

    bool text(std::string_view key, std::string_view value) override
    {
        const Field *field = read(key);
        if (!field)
            return true;
        if (!field->text)
            return false; // a text where a number belongs
        m_fields.*field->text = textOf(value);
        return true;
    }

private:
    // The field a key names, when this kind of message reads it.
    const Field *read(std::string_view key) const
    {
        for (const Field &field : kFields)
            if (field.key == key && reads(field, m_kind))
                return &field;
        return nullptr;
    }

    ChatPayload &m_fields;
    const Kind m_kind;
};

} // namespace

ChatPayload ChatPayload::of(const Json &frame, Kind kind, const char *record)
{
    ChatPayload fields;
    const auto it = frame.find("payload");
    if (it != frame.end() && it->is_string()) {
        FieldVisitor visitor(fields, kind);
        if (wirejson::visitFlatObject(it->get_ref<const std::string &>(), visitor))
            return fields;
        fields = ChatPayload();
    }
    // Everything else, and every refusal, as the whole payload parsed gives it.
    const Json payload = relay::payloadObject(frame);
    const JsonFields f(payload, record);
    for (const Field &field : kFields) {
        if (!reads(field, kind))
            continue;
        if (field.text)
            fields.*field.text = f.text(field.key);
        else
            fields.*field.integer = f.integer(field.key);
    }
    return fields;
}
