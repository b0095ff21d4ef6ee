/*
 * Finds a frame type from Qt text by narrowing the name into a stack buffer for the string_view
 * lookup; names that are over 32 characters or not plain ASCII match nothing.
 */
#include "relay_protocol.h"

#include <QString>

namespace protocol {

std::optional<FrameType> frameTypeOf(QStringView name)
{
    char latin1[32];
    if (name.size() > qsizetype(sizeof latin1))
        return std::nullopt;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c == 0 || c > 0x7f)
            return std::nullopt;
        latin1[i] = char(c);
    }
    return frameTypeOf(std::string_view(latin1, std::size_t(name.size())));
}

} // namespace protocol
