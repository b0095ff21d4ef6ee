/*
 * Settles whether the dark or the light theme applies, once from a forced choice or continuously
 * from the desktop.
 */
#include "screens/theme_controller.h"

#include "platform/system_color_scheme.h"

ThemeController::ThemeController(SystemColorScheme *scheme, std::optional<bool> forcedDark, QObject *parent)
    : QObject(parent)
{
    // Returning before the connect is what keeps a forced theme from following later desktop
    // changes.
    if (forcedDark) {
        m_dark = *forcedDark;
        return;
    }
    if (scheme) {
        m_dark = scheme->isDark();
        connect(scheme, &SystemColorScheme::darkChanged, this, &ThemeController::setDark);
    }
}

void ThemeController::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

// The match is exact and case-sensitive, so "Dark" forces nothing.
std::optional<bool> ThemeController::forcedFrom(const QString &text)
{
    if (text == QLatin1String("dark"))
        return true;
    if (text == QLatin1String("light"))
        return false;
    return std::nullopt;
}
