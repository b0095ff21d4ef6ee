#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class WatchedFile;

// Whether the desktop prefers a dark look, followed while the client runs. The desktop portal's
// "color-scheme" setting decides (1 dark, 2 light), read at start and then taken from its
// SettingChanged signal. When the portal has no preference (0) or does not answer, the GTK
// settings file decides (gtk-application-prefer-dark-theme), watched for edits; and last the
// lightness of the palette's window colour, which the GUI side supplies as a probe, asked again
// whenever the application's palette changes.
class SystemColorScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)

public:
    using PaletteProbe = std::function<bool()>; // true when the palette looks dark

    static constexpr int kPortalTimeoutMs = 5000; // the first call may start the portal

    SystemColorScheme(QDBusConnection bus, QString gtkSettingsFile, PaletteProbe paletteIsDark,
                      QObject *parent = nullptr);

    // The session bus, GTK's settings file ($XDG_CONFIG_HOME, else ~/.config, then
    // gtk-3.0/settings.ini) and the given probe.
    static SystemColorScheme *forDesktop(PaletteProbe paletteIsDark, QObject *parent = nullptr);

    bool isDark() const { return m_dark; }

    // Takes the fallback answer at once, then asks the portal; from then on listens for the
    // portal's changes, the file's and the palette's.
    void start();

    // The portal's value (a variant, possibly wrapped in further variants): dark for 1, light
    // for 2, no answer for 0 or anything else.
    static std::optional<bool> darkFromPortalValue(const QVariant &value);
    // The GTK settings file's "gtk-application-prefer-dark-theme"; no answer when the file or
    // the key is missing or the value is not a boolean.
    static std::optional<bool> darkFromGtkSettings(const QString &file);

signals:
    void darkChanged(bool dark);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void listenToPortal();
    void applyPortal(const QVariant &value);
    bool fallback() const;
    void decide();
    void setDark(bool dark);

    QDBusConnection m_bus;
    QString m_gtkSettingsFile;
    PaletteProbe m_paletteIsDark;
    WatchedFile *m_gtkWatch = nullptr;
    std::optional<bool> m_portalDark; // the portal's answer while it has one
    bool m_dark = false;
};
