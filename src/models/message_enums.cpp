/*
 * Maps the message enums to their stored names and back through one array per enum, indexed by the
 * enumerator's value.
 */
#include "models/message_enums.h"

#include <array>

namespace {

template<typename Enum, std::size_t N>
std::optional<Enum> fromName(const std::array<QStringView, N> &names, QStringView name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name)
            return Enum(i);
    }
    return std::nullopt;
}

// The order must match the enumerators in the header: MessageType::voice is 2 and so reads
// typeNames[2], "voice".
constexpr std::array<QStringView, 5> typeNames{u"text", u"image", u"voice", u"video", u"file"};
constexpr std::array<QStringView, 5> statusNames{
    u"sending", u"sent", u"delivered", u"read", u"failed"};

} // namespace

QString messageTypeName(MessageType type)
{
    // at throws std::out_of_range for a value outside the enum.
    return typeNames.at(std::size_t(type)).toString();
}

std::optional<MessageType> messageTypeFromName(QStringView name)
{
    return fromName<MessageType>(typeNames, name);
}

QString messageStatusName(MessageStatus status)
{
    return statusNames.at(std::size_t(status)).toString();
}

std::optional<MessageStatus> messageStatusFromName(QStringView name)
{
    return fromName<MessageStatus>(statusNames, name);
}
