/*
 * Exposes the current theme to QML as bindable properties. The single flag m_dark selects a colour
 * set through colors(), and the colour getters other than bubbleMine() read from that set on
 * demand. A change of the flag emits changed(), the shared notify signal, so the bindings that
 * depend on it are evaluated again together. The measures and the own bubble's colour do not
 * depend on the flag and are declared constant.
 */
#pragma once

#include "core/app_theme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

// A forward declaration is enough because the header handles the scheme only by pointer.
class SystemColorScheme;

// The theme the screens draw with: the light or the dark colour set, following the desktop's
// preference live (or a forced one), and the shared measures.
class ThemeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the application")
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor scaffold READ scaffold NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor titleContent READ titleContent NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor inputFill READ inputFill NOTIFY changed)
    Q_PROPERTY(QColor hint READ hint NOTIFY changed)
    Q_PROPERTY(QColor buttonFill READ buttonFill NOTIFY changed)
    Q_PROPERTY(QColor buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QColor bubbleMine READ bubbleMine CONSTANT)
    Q_PROPERTY(QColor bubbleOther READ bubbleOther NOTIFY changed)
    Q_PROPERTY(QColor bubbleOtherText READ bubbleOtherText NOTIFY changed)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int inputRadius READ inputRadius CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(int animationMs READ animationMs CONSTANT)

public:
    // In milliseconds; QML reaches it through the animationMs property, as a plain static member
    // is not visible there.
    static constexpr int kAnimationMs = 200;

    // Follows scheme when given (and no theme is forced); forced: "light" or "dark".
    ThemeController(SystemColorScheme *scheme, std::optional<bool> forcedDark, QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    // Does nothing when the value is unchanged, so repeated reports from the desktop cause no
    // redraw. It is also the receiver of the scheme's darkChanged signal.
    void setDark(bool dark);
    // Looked up again on each call rather than cached, so a getter read from a changed() handler
    // already returns the new set.
    const ThemeColors &colors() const { return AppTheme::forDark(m_dark); }

    // A new colour property needs a getter of this form and NOTIFY changed; without the signal its
    // bindings would keep the old theme's colour after a switch.
    QColor scaffold() const { return QColor(colors().scaffold); }
    QColor primary() const { return QColor(colors().primary); }
    QColor onPrimary() const { return QColor(colors().onPrimary); }
    QColor secondary() const { return QColor(colors().secondary); }
    QColor error() const { return QColor(colors().error); }
    QColor surface() const { return QColor(colors().surface); }
    QColor onSurface() const { return QColor(colors().onSurface); }
    QColor background() const { return QColor(colors().background); }
    QColor onBackground() const { return QColor(colors().onBackground); }
    QColor titleContent() const { return QColor(colors().titleContent); }
    QColor card() const { return QColor(colors().card); }
    QColor inputFill() const { return QColor(colors().inputFill); }
    QColor hint() const { return QColor(colors().hint); }
    QColor buttonFill() const { return QColor(colors().buttonFill); }
    QColor buttonText() const { return QColor(colors().buttonText); }
    // The same light green in both themes, which is what allows the property to be CONSTANT.
    // Should it ever depend on the theme, the declaration has to change to NOTIFY changed.
    QColor bubbleMine() const { return QColor(QStringLiteral("#95EC69")); }
    QColor bubbleOther() const { return QColor(colors().bubbleOther); }
    QColor bubbleOtherText() const { return QColor(colors().bubbleOtherText); }
    // The three radii come from ThemeMetrics and do not vary with the theme, so QML may read them
    // once.
    int cardRadius() const { return ThemeMetrics::cardRadius; }
    int inputRadius() const { return ThemeMetrics::inputRadius; }
    int buttonRadius() const { return ThemeMetrics::buttonRadius; }
    int animationMs() const { return kAnimationMs; }

    // "light"/"dark" from the text (OSKEL_THEME), absent otherwise.
    static std::optional<bool> forcedFrom(const QString &text);

signals:
    // Carries no value; receivers read the properties again. setDark() emits it after storing the
    // flag.
    void changed();

private:
    // Stays false, meaning light, when there is neither a forced theme nor a scheme to ask.
    bool m_dark = false;
};
