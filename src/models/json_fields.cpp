/*
 * Reads typed fields out of a received JSON object and turns mismatches into RecordError. The
 * typed readers share one path: find folds a missing key and null into nullptr, the kind is
 * checked, and fail builds the error text. The object and the record name are only referenced, so
 * both must outlive the reader.
 */
#include "models/json_fields.h"

#include "models/record_error.h"
#include "protocol/relay_payloads.h"

JsonFields::JsonFields(const nlohmann::ordered_json &object, const char *record)
    : m_object(object)
    , m_record(record)
{
    if (!object.is_object()) {
        throw RecordError(
            std::string(record) + ": expected a JSON object, got " + object.type_name());
    }
}

const nlohmann::ordered_json *JsonFields::find(std::string_view key) const
{
    const auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> JsonFields::text(std::string_view key) const
{
    const auto *value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        fail(key, "a string");
    return toQString(*value);
}

std::optional<qint64> JsonFields::integer(std::string_view key) const
{
    const auto *value = find(key);
    if (!value)
        return std::nullopt;
    // Tests whether there is a number, not its value: 0 is returned as 0, while 1.5 ends in fail.
    const auto number = jsonInteger(*value);
    if (!number)
        fail(key, "an integer");
    return number;
}

std::optional<bool> JsonFields::boolean(std::string_view key) const
{
    const auto *value = find(key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        fail(key, "a boolean");
    return value->get<bool>();
}

void JsonFields::fail(std::string_view key, const char *expected) const
{
    const auto it = m_object.find(key);
    // The replace handler matters: by default dump throws its own exception on invalid UTF-8,
    // which would then escape in place of the RecordError. The cut below counts bytes, so a long
    // value shows its first 40 and "...".
    std::string got = it == m_object.end()
        ? std::string("nothing")
        : it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (got.size() > 40)
        got = got.substr(0, 40) + "...";
    throw RecordError(std::string(m_record) + ": \"" + std::string(key) + "\" must be " + expected
        + ", got " + got);
}

QString toQString(const nlohmann::ordered_json &stringValue)
{
    // get_ref throws nlohmann's type error, not RecordError, when the value is no string, so check
    // is_string first, as text does.
    return textOf(stringValue.get_ref<const std::string &>());
}

QString textOf(std::string_view utf8)
{
    QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // fromUtf8 drops a byte-order mark that starts the text: a text's characters are all kept.
    if (utf8.starts_with("\xEF\xBB\xBF"))
        text.prepend(QChar(0xFEFF));
    return text;
}

std::optional<qint64> jsonInteger(const nlohmann::ordered_json &value)
{
    return protocol::integerOf(value);
}
