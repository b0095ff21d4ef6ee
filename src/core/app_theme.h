#pragma once

#include <QString>

// The two colour sets of the client and the measures the screens draw with. Colours are
// "#RRGGBB" texts (or "#AARRGGBB" where a role carries its opacity) so that this stays free
// of the GUI libraries; the QML side turns them into colours.
struct ThemeColors
{
    bool dark = false;
    QString scaffold;       // screen background
    QString primary;
    QString onPrimary;
    QString secondary;
    QString onSecondary;
    QString error;
    QString onError;
    QString surface;
    QString onSurface;
    QString background;
    QString onBackground;
    QString titleContent;   // title bar icons and text
    QString card;
    QString inputFill;
    QString hint;           // input hints (with their opacity)
    QString buttonFill;
    QString buttonText;
    QString bubbleOther;    // bubbles of the other side
    QString bubbleOtherText;
};

// Sizes shared by both themes.
struct ThemeMetrics
{
    static constexpr int cardRadius = 16;
    static constexpr int inputRadius = 14;
    static constexpr int inputPaddingH = 20;
    static constexpr int inputPaddingV = 16;
    static constexpr int hintPointSize = 15;
    static constexpr int buttonRadius = 14;
    static constexpr int buttonPaddingH = 32;
    static constexpr int buttonPaddingV = 16;
    static constexpr int buttonPointSize = 16;
    static constexpr int buttonWeight = 600;
    static constexpr int titlePointSize = 20;
    static constexpr int titleWeight = 700;
    static constexpr double titleLetterSpacing = -0.5;
};

namespace AppTheme {
const ThemeColors &lightTheme();
const ThemeColors &darkTheme();
const ThemeColors &forDark(bool dark);
} // namespace AppTheme
