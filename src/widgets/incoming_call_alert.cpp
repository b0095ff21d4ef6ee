/*
 * Turns the call service's change signal into a single alert whose whole state is m_caller: set
 * while a call rings here, empty otherwise. Each change either starts or renames the alert, leaves
 * it alone, or ends it through finish().
 */
#include "widgets/incoming_call_alert.h"

#include "platform/notifications/desktop_notifier.h"
#include "platform/ring_tone.h"
#include "services/calls/webrtc_service.h"
#include "widgets/window_manager.h"

IncomingCallAlert::IncomingCallAlert(WebRTCService &calls, CallAlertDesktop &desktop, Ringer &ringer, QObject *parent)
    : QObject(parent)
    , m_calls(calls)
    , m_desktop(desktop)
    , m_ringer(ringer)
{
    connect(&m_calls, &WebRTCService::changed, this, &IncomingCallAlert::onChanged);
    // A call may already be ringing before the signal is connected.
    onChanged();
}

IncomingCallAlert::~IncomingCallAlert()
{
    if (m_caller)
        m_ringer.stop();
}

void IncomingCallAlert::onChanged()
{
    const bool ringingHere = m_calls.callState() == CallState::Ringing && !m_calls.isCaller() && m_calls.remoteUserId();
    if (!ringingHere) {
        finish();
        return;
    }
    // Further changes during the same call stop here, so the window is not raised again.
    if (m_caller == m_calls.remoteUserId())
        return;
    // Must be read before m_caller is assigned, since isAlerting() tests that field. When B
    // replaces A it is true, so the notice is renamed and the ring is not started again.
    const bool wasAlerting = isAlerting();
    m_caller = m_calls.remoteUserId();
    m_desktop.bringForward();
    m_desktop.showNotice(m_calls.remoteName().value_or(*m_caller), kNoticeBody);
    if (!wasAlerting)
        m_ringer.start();
}

void IncomingCallAlert::finish()
{
    if (!m_caller)
        return;
    m_caller.reset();
    m_ringer.stop();
    m_desktop.closeNotice();
}

WindowCallAlertDesktop::WindowCallAlertDesktop(WindowManager &window, DesktopNotifier &notifier, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_notifier(notifier)
{
    connect(&m_notifier, &DesktopNotifier::activated, this, [this](const QString &key) {
        if (key == kNoticeKey)
            m_window.show();
    });
}

void WindowCallAlertDesktop::bringForward()
{
    m_window.show();
}

void WindowCallAlertDesktop::showNotice(const QString &title, const QString &body)
{
    m_notifier.show(kNoticeKey, title, body);
}

void WindowCallAlertDesktop::closeNotice()
{
    m_notifier.close(kNoticeKey);
}
