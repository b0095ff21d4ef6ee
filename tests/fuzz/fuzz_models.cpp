// The messaging records' readers: ChatUser and ChatGroup from a server's JSON object, and
// ChatMessage from a database row. The input is JSON; for the row form each member becomes a
// column with the kind SQLite hands back (integer, real, text, blob for a text starting "b:",
// NULL). A reader either gives a record or throws RecordError; a message read from a row,
// written as a row and read again, is the same message.
#include "models/chat_group.h"
#include "models/chat_message.h"
#include "models/chat_user.h"
#include "models/record_error.h"
#include "wire_json.h"

#include <cstdint>
#include <cstdlib>

namespace {

using Json = nlohmann::ordered_json;

QVariant columnValue(const Json &value)
{
    if (value.is_number_integer())
        return QVariant(value.get<qint64>());
    if (value.is_number())
        return QVariant(value.get<double>());
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        return text.startsWith(QLatin1String("b:")) ? QVariant(text.mid(2).toUtf8()) : QVariant(text);
    }
    if (value.is_boolean())
        return QVariant(qint64(value.get<bool>()));
    return QVariant();
}

void readRow(const Json &object)
{
    RowMap row;
    for (const auto &[column, value] : object.items())
        row.append(QString::fromStdString(column), columnValue(value));
    const ChatMessage message = ChatMessage::fromMap(row);
    const ChatMessage again = ChatMessage::fromMap(message.toMap());
    if (again.toJson() != message.toJson())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const Json json = wirejson::parseOrDiscarded(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!json.is_object())
        return 0;
    try {
        (void)ChatUser::fromJson(json);
    } catch (const RecordError &) {
    }
    try {
        (void)ChatGroup::fromJson(json);
    } catch (const RecordError &) {
    }
    try {
        readRow(json);
    } catch (const RecordError &) {
    }
    return 0;
}
