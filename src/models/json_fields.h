#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// Typed access to the fields of a JSON object of the wire. A missing key and a null value both
// read as nullopt (the caller applies its default); a value of the wrong kind throws
// RecordError naming the record and the key. Integers must be JSON integers (a float is
// refused) that fit in 64 signed bits.
class JsonFields
{
public:
    // Throws RecordError when the value is not an object. `record` names it in errors
    // ("ChatUser") and must outlive the reader.
    JsonFields(const nlohmann::ordered_json &object, const char *record);

    // The value under key, or nullptr when it is missing or null.
    const nlohmann::ordered_json *find(std::string_view key) const;

    std::optional<QString> text(std::string_view key) const;
    std::optional<qint64> integer(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;

    [[noreturn]] void fail(std::string_view key, const char *expected) const;

private:
    const nlohmann::ordered_json &m_object;
    const char *m_record;
};

QString toQString(const nlohmann::ordered_json &stringValue);
// A received UTF-8 text as a QString, every character kept (a leading U+FEFF too: a message id
// that starts with one is confirmed as the relay holds it).
QString textOf(std::string_view utf8);
// The integer of a JSON number, or nullopt when it is a float or exceeds 64 signed bits.
std::optional<qint64> jsonInteger(const nlohmann::ordered_json &value);
