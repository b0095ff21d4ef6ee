#pragma once

#include <QObject>
#include <QString>

#include <optional>

class DesktopNotifier;
class Ringer;
class WebRTCService;
class WindowManager;

// What the incoming-call alert does on the desktop besides ringing.
class CallAlertDesktop
{
public:
    virtual ~CallAlertDesktop() = default;
    // Shows the window (from the tray, minimised or behind others) and raises it.
    virtual void bringForward() = 0;
    virtual void showNotice(const QString &title, const QString &body) = 0;
    virtual void closeNotice() = 0;
};

// Makes an incoming call noticed when the window is hidden or behind others: while a call
// rings for this side (ringing, not the caller) the window is brought forward, a desktop
// notification names the caller, and the ring plays; answering, rejecting, the caller hanging
// up or any other end stops the ring and takes the notification away. An invitation from
// someone else while one rings names the new caller.
class IncomingCallAlert : public QObject
{
    Q_OBJECT

public:
    static inline const QString kNoticeBody = QStringLiteral("来电");

    IncomingCallAlert(WebRTCService &calls, CallAlertDesktop &desktop, Ringer &ringer, QObject *parent = nullptr);
    ~IncomingCallAlert() override;

    bool isAlerting() const { return m_caller.has_value(); }

private:
    void onChanged();
    void finish();

    WebRTCService &m_calls;
    CallAlertDesktop &m_desktop;
    Ringer &m_ringer;
    std::optional<QString> m_caller; // user id of the call ringing now
};

// The application's desktop for the alert: its window manager and a notifier of its own (so a
// click on the call's notification, which brings the window forward, is not taken for a
// conversation's).
class WindowCallAlertDesktop final : public QObject, public CallAlertDesktop
{
    Q_OBJECT

public:
    static inline const QString kNoticeKey = QStringLiteral("call");

    WindowCallAlertDesktop(WindowManager &window, DesktopNotifier &notifier, QObject *parent = nullptr);

    void bringForward() override;
    void showNotice(const QString &title, const QString &body) override;
    void closeNotice() override;

private:
    WindowManager &m_window;
    DesktopNotifier &m_notifier;
};
