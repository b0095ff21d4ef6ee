/*
 * Turns the payload of a relay frame into a ChatPayload of optional fields. A payload that is a
 * string is first walked by a visitor that fills the fields directly. When that walk is refused,
 * or the payload is not a string, the whole payload is parsed and read key by key. Both routes
 * name the same keys, so a field added to one must be added to the other, or the result would
 * depend on the route taken.
 */
#include "services/chat_payload.h"

#include "models/json_fields.h"
#include "services/json_reader.h"
#include "services/relay_frames.h"

namespace {

using Json = nlohmann::ordered_json;

// Takes the fields from a flat payload as it is walked; stops at a value of the wrong kind,
// which the full reading then reports.
class FieldVisitor : public jsonreader::FlatVisitor
{
public:
    FieldVisitor(ChatPayload &fields, ChatPayload::Kind kind)
        : m_fields(fields)
        , m_kind(kind)
    {
    }

    bool member(std::string_view key, Json &&value) override
    {
        const bool group = m_kind == ChatPayload::Kind::group;
        if (key == "content")
            return text(m_fields.content, value);
        if (key == "id")
            return text(m_fields.id, value);
        if (key == "msg_type")
            return text(m_fields.msgType, value);
        if (key == "file_name")
            return text(m_fields.fileName, value);
        if (key == "file_size")
            return integer(m_fields.fileSize, value);
        if (key == "file_url")
            return text(m_fields.fileUrl, value);
        if (key == "mime_type")
            return text(m_fields.mimeType, value);
        if (key == "audio_duration")
            return integer(m_fields.audioDuration, value);
        // The addressee depends on the kind: group_id counts only in a group payload and to only
        // in a direct one. The other key is passed over like an unknown one, whatever type its
        // value has.
        if (key == "group_id" && group)
            return text(m_fields.groupId, value);
        if (key == "to" && !group)
            return text(m_fields.to, value);
        return true; // not read
    }

private:
    static bool text(std::optional<QString> &field, const Json &value)
    {
        // Null is accepted and means absent; it also clears a value stored by an earlier call for
        // the same key.
        if (value.is_null()) {
            field.reset();
            return true;
        }
        if (!value.is_string())
            return false;
        field = toQString(value);
        return true;
    }
    static bool integer(std::optional<qint64> &field, const Json &value)
    {
        if (value.is_null()) {
            field.reset();
            return true;
        }
        // A value that yields no integer leaves the field empty and refuses the payload, unlike
        // the null above.
        field = jsonInteger(value);
        return field.has_value();
    }

    // Held by reference: the ChatPayload must outlive the visitor.
    ChatPayload &m_fields;
    const ChatPayload::Kind m_kind;
};

} // namespace

ChatPayload ChatPayload::of(const Json &frame, Kind kind, const char *record)
{
    const auto it = frame.find("payload");
    if (it != frame.end() && it->is_string()) {
        ChatPayload fields;
        FieldVisitor visitor(fields, kind);
        if (jsonreader::visitFlatObject(it->get_ref<const std::string &>(), visitor))
            return fields;
    }
    // Everything else, and every refusal, as the whole payload parsed gives it.
    const Json payload = relay::payloadObject(frame);
    const JsonFields f(payload, record);
    // Starts from an empty object, because the one above may already hold fields taken before the
    // walk stopped.
    ChatPayload fields;
    if (kind == Kind::group)
        fields.groupId = f.text("group_id");
    fields.content = f.text("content");
    fields.id = f.text("id");
    fields.msgType = f.text("msg_type");
    fields.fileName = f.text("file_name");
    fields.fileSize = f.integer("file_size");
    fields.fileUrl = f.text("file_url");
    fields.mimeType = f.text("mime_type");
    fields.audioDuration = f.integer("audio_duration");
    if (kind == Kind::direct)
        fields.to = f.text("to");
    return fields;
}
