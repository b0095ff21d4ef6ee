#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Keeps the display awake while a call runs. enable and disable may be called any number of
// times; only the change matters.
class WakeLock
{
public:
    virtual ~WakeLock() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() const = 0;
};

// The desktop wake lock: inhibits the screen saver through the freedesktop D-Bus interface
// (org.freedesktop.ScreenSaver Inhibit / UnInhibit on the session bus). The calls do not block;
// without a session bus or screen-saver service the failure is logged once per enable
// ("[WebRTC] Wake lock unavailable: ...") and nothing else happens.
class ScreenSaverWakeLock final : public QObject, public WakeLock
{
    Q_OBJECT

public:
    static inline const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

    explicit ScreenSaverWakeLock(QString applicationName = QStringLiteral("Oskel"), QObject *parent = nullptr);
    ~ScreenSaverWakeLock() override;

    void enable() override;
    void disable() override;
    bool isEnabled() const override { return m_wanted; }

    // The screen saver currently holds this inhibition (its cookie arrived and was not released).
    bool isHeld() const { return m_cookie.has_value(); }

signals:
    // The inhibition was taken or released at the screen saver (or the attempt failed).
    void settled();

private:
    void request();
    void release();

    QString m_applicationName;
    bool m_wanted = false;
    bool m_requesting = false;
    std::optional<uint> m_cookie;
};
