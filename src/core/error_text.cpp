/*
 * Turns exceptions into text; a captured one is rethrown to find its type.
 */
#include "core/error_text.h"

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString errorText(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null here.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
