#pragma once

#include "screens/navigator.h"
#include "screens/theme_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class ClientServices;
class QApplication;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;
class AIHub;
class CallHub;
class ConferenceHub;
class ChatController;
class SafetyNumberController;
class HomeController;
class LoginController;
class MessageSearch;
class SearchController;
class SystemTray;
class ThemeController;
class WindowListenerSlots;
class WindowManager;

// The root of the desktop client. It holds the long-lived services of the profile (the account
// session and the chat service, bound to each other by ClientServices), the theme and the
// navigator, tells the frame whether a session is held (the login or the home screen follows
// from it, with no navigation call), keeps callScreenVisible while the call screen is on top,
// and makes each screen's controller with the services it needs.
class OskelApp : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("screens/call_hub.h")
    Q_MOC_INCLUDE("screens/conference/conference_hub.h")
    Q_MOC_INCLUDE("screens/ai/ai_hub.h")
    Q_MOC_INCLUDE("screens/safety_number_controller.h")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool callScreenVisible READ callScreenVisible NOTIFY callScreenVisibleChanged)
    Q_PROPERTY(bool conferenceScreenVisible READ conferenceScreenVisible NOTIFY conferenceScreenVisibleChanged)
    Q_PROPERTY(Navigator *navigator READ navigator CONSTANT)
    Q_PROPERTY(ThemeController *theme READ theme CONSTANT)
    Q_PROPERTY(CallHub *calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(ConferenceHub *conferences READ conferences NOTIFY conferencesChanged)
    Q_PROPERTY(AIHub *ai READ ai CONSTANT)

public:
    OskelApp(ClientServices &services, ThemeController &theme, QObject *parent = nullptr);
    ~OskelApp() override;

    // What the desktop application sets before anything else: its names, that it keeps running
    // without a window (the tray), the fonts with the Chinese and emoji fallbacks, and the
    // controls' style.
    static void prepareApplication(QApplication &app);

    QString title() const { return QStringLiteral("Tavrin"); }
    bool loggedIn() const;
    bool callScreenVisible() const { return m_callScreenVisible.value(); }
    // A conference screen ("/conference", "/voice-conference") is on top.
    bool conferenceScreenVisible() const { return m_conferenceScreenVisible.value(); }
    Navigator *navigator() { return &m_navigator; }
    ThemeController *theme() { return &m_theme; }
    ClientServices &services() { return m_services; }
    // One-to-one calls for the screens; null while there are none (no media framework).
    CallHub *calls() const { return m_calls; }
    void setCalls(CallHub *calls);
    // Group conferences for the screens; null as calls are.
    ConferenceHub *conferences() const { return m_conferences; }
    void setConferences(ConferenceHub *conferences);
    // The AI assistant's screens, over the profile's conversations and keys.
    AIHub *ai() const { return m_ai.get(); }

    // Each controller lives as long as its owner (the screen that asked for it).
    Q_INVOKABLE LoginController *createLoginController(QObject *owner);
    Q_INVOKABLE HomeController *createHomeController(QObject *owner);
    // The conversation of a contact or a group; null when the id names neither.
    Q_INVOKABLE ChatController *createChatController(const QString &id, bool isGroup, QObject *owner);
    // A search of the stored messages: within the conversation inId, or everywhere when empty.
    Q_INVOKABLE SearchController *createSearchController(const QString &inId, QObject *owner);
    // The safety number of a contact; null when the id names none.
    Q_INVOKABLE SafetyNumberController *createSafetyNumberController(const QString &peerId, QObject *owner);

    // Gives the engine what the screens use: the module's import path, the icons, this root as
    // "app" and the theme as "Theme".
    void prepareEngine(QQmlEngine &engine);
    // prepareEngine, then the frame (qrc:/Oskel/Main.qml); null when it cannot be loaded.
    QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine);

    // The window and tray listeners, registered now and removed when the root goes.
    void attachDesktop(WindowManager *window, SystemTray *tray);

signals:
    void sessionChanged();
    void callScreenVisibleChanged();
    void conferenceScreenVisibleChanged();
    void callsChanged();
    void conferencesChanged();

private:
    ClientServices &m_services;
    ThemeController &m_theme;
    Navigator m_navigator;
    BoolNotifier m_callScreenVisible;
    CallScreenObserver m_observer;
    BoolNotifier m_conferenceScreenVisible;
    CallScreenObserver m_conferenceObserver;
    CallHub *m_calls = nullptr;
    ConferenceHub *m_conferences = nullptr;
    std::unique_ptr<WindowListenerSlots> m_listeners;
    std::unique_ptr<AIHub> m_ai;
    std::unique_ptr<MessageSearch> m_search;
    static QCoro::Task<> indexSearchHistory(MessageSearch &search);
};
