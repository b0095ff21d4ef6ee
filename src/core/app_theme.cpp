/*
 * Defines a light and a dark colour set and hands out the one a flag selects. Each set is built on
 * first request and then shared by reference until the program ends, so callers can keep the
 * reference but cannot change the colours.
 */
#include "core/app_theme.h"

namespace {

// Fills the same fields as makeDark(); a colour added to one belongs in the other too.
ThemeColors makeLight()
{
    ThemeColors t;
    t.dark = false;
    t.scaffold = QStringLiteral("#F8F9FE");
    t.primary = QStringLiteral("#1A1A2E");
    t.onPrimary = QStringLiteral("#FFFFFF");
    t.secondary = QStringLiteral("#533483");
    t.onSecondary = QStringLiteral("#000000");
    t.error = QStringLiteral("#EF4444");
    t.onError = QStringLiteral("#FFFFFF");
    t.surface = QStringLiteral("#F8F9FE");
    t.onSurface = QStringLiteral("#1A1A2E");
    t.background = QStringLiteral("#FFFFFF");
    t.onBackground = QStringLiteral("#000000");
    t.titleContent = QStringLiteral("#1A1A2E");
    t.card = QStringLiteral("#FFFFFF");
    t.inputFill = QStringLiteral("#FFFFFF");
    t.hint = QStringLiteral("#806B7280"); // #6B7280 at 50 %
    // Repeats the value of primary, as the dark set does. They are separate literals, so changing
    // one leaves the other.
    t.buttonFill = QStringLiteral("#1A1A2E");
    t.buttonText = QStringLiteral("#FFFFFF");
    t.bubbleOther = QStringLiteral("#F0F1F6");
    t.bubbleOtherText = QStringLiteral("#1A1A2E");
    return t;
}

ThemeColors makeDark()
{
    ThemeColors t;
    t.dark = true;
    t.scaffold = QStringLiteral("#0D0D1A");
    t.primary = QStringLiteral("#818CF8");
    t.onPrimary = QStringLiteral("#FFFFFF");
    t.secondary = QStringLiteral("#533483");
    t.onSecondary = QStringLiteral("#000000");
    t.error = QStringLiteral("#EF4444");
    t.onError = QStringLiteral("#000000");
    t.surface = QStringLiteral("#141425");
    t.onSurface = QStringLiteral("#FFFFFF");
    t.background = QStringLiteral("#121212");
    t.onBackground = QStringLiteral("#FFFFFF");
    t.titleContent = QStringLiteral("#FFFFFF");
    t.card = QStringLiteral("#1E1E35");
    t.inputFill = QStringLiteral("#1E1E35");
    // Alpha comes first in this form: hex 80 is 128 of 255. The hint is the same in both themes.
    t.hint = QStringLiteral("#806B7280");
    t.buttonFill = QStringLiteral("#818CF8");
    t.buttonText = QStringLiteral("#FFFFFF");
    t.bubbleOther = QStringLiteral("#1E1E35");
    t.bubbleOtherText = QStringLiteral("#FFFFFF");
    return t;
}

} // namespace

namespace AppTheme {

const ThemeColors &lightTheme()
{
    // Initialized once, even when threads race to the first call.
    static const ThemeColors theme = makeLight();
    return theme;
}

const ThemeColors &darkTheme()
{
    static const ThemeColors theme = makeDark();
    return theme;
}

const ThemeColors &forDark(bool dark)
{
    return dark ? darkTheme() : lightTheme();
}

} // namespace AppTheme
