/*
 * Wires the root object of the client: it links the navigator and the services to the properties
 * QML reads, builds the controller of each screen on request, and loads the main window. Service
 * changes arrive as signals that the root forwards, so QML bindings re-read the properties. At
 * start it also launches the indexing of stored messages, at once or when the local data has
 * loaded. The services and the theme are held by reference and must outlive the root.
 */
#include "oskel_app.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "platform/media/voice_devices.h"
#include "platform/webrtc/gst_webrtc_platform.h"
#include "screens/ai/ai_hub.h"
#include "screens/chat_controller.h"
#include "screens/home_controller.h"
#include "screens/icon_provider.h"
#include "screens/login_controller.h"
#include "screens/safety_number_controller.h"
#include "screens/search/search_controller.h"
#include "screens/theme_controller.h"
#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/draft_store.h"
#include "services/client_services.h"
#include "services/storage/database_worker.h"
#include "services/storage/message_search.h"
#include "widgets/app_window_listener.h"

#include <QApplication>
#include <QFont>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>

OskelApp::OskelApp(ClientServices &services, ThemeController &theme, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_theme(theme)
    , m_observer(m_callScreenVisible)
    , m_conferenceObserver(m_conferenceScreenVisible,
                           {CallScreenObserver::kConferenceRoute, CallScreenObserver::kVoiceConferenceRoute})
    , m_ai(std::make_unique<AIHub>(AIHub::Parts{services.prefs(), services.secure(), services.profile().documentsDir()}))
{
    // The navigator keeps pointers to these two members, which is why the destructor takes them
    // out again. Each observer was given its own notifier, and the connections below pass the
    // notifiers' changes on as the root's signals.
    m_navigator.addObserver(&m_observer);
    m_navigator.addObserver(&m_conferenceObserver);
    connect(&m_services.auth(), &AuthService::changed, this, &OskelApp::sessionChanged);
    connect(&m_callScreenVisible, &BoolNotifier::valueChanged, this, &OskelApp::callScreenVisibleChanged);
    connect(&m_conferenceScreenVisible, &BoolNotifier::valueChanged, this, &OskelApp::conferenceScreenVisibleChanged);
    // Created before the branch below because both paths dereference it. Data that has already
    // loaded is checked for first, since waiting for a signal that has already gone out could
    // leave the history unindexed.
    m_search = std::make_unique<MessageSearch>(m_services.profile().documentsDir());
    // Not before the stored data has loaded: its slices would take turns with the first pages
    // on the database thread.
    if (m_services.chat().isLocalDataLoaded())
        indexSearchHistory(*m_search);
    else
        connect(&m_services.chat(), &ChatService::localDataLoaded, this,
                [this] { indexSearchHistory(*m_search); }, Qt::SingleShotConnection);
}

// The history stored before the search index existed is taken in once, in the background.
QCoro::Task<> OskelApp::indexSearchHistory(MessageSearch &search)
{
    // Both callers drop the returned task, so an exception has to be dealt with here or nobody
    // would report it. The function is static and uses no member of the root after the co_await,
    // so it can still resume while the root is going away.
    try {
        const qint64 seen = co_await search.indexHistory();
        if (seen > 0)
            logLine(QStringLiteral("[DB] Search index: %1 stored messages taken in").arg(seen));
    } catch (const DatabaseCancelled &) {
        // The root went first: the next start goes on from where this one stopped.
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[DB] Search index failed: ") + errorText(e));
    }
}

SearchController *OskelApp::createSearchController(const QString &inId, QObject *owner)
{
    // Without an owner the root becomes the parent, and the controller then lives until the
    // application's root goes. The other create methods follow the same rule.
    return new SearchController(*m_search, m_services.chat(), m_services.auth(), inId, owner ? owner : this);
}

void OskelApp::prepareApplication(QApplication &app)
{
    app.setApplicationName(QStringLiteral("oskel"));
    app.setOrganizationName(QStringLiteral("oskel"));
    app.setQuitOnLastWindowClosed(false);
    QFont font = app.font();
    QStringList families{font.family()};
    // The application's own family stays first; the added ones are consulted for characters it has
    // no glyph for.
    families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Color Emoji");
    font.setFamilies(families);
    app.setFont(font);
    // Qt Quick Controls needs its style chosen before any QML that imports it is loaded, so this
    // has to run ahead of loadMainWindow.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

OskelApp::~OskelApp()
{
    if (m_listeners)
        m_listeners->unregisterWindowListeners();
    // The observers are declared after the navigator and so are destroyed before it. Taking them
    // out here keeps it from holding pointers to destroyed objects.
    m_navigator.removeObserver(&m_observer);
    m_navigator.removeObserver(&m_conferenceObserver);
}

bool OskelApp::loggedIn() const
{
    return m_services.auth().isLoggedIn();
}

LoginController *OskelApp::createLoginController(QObject *owner)
{
    return new LoginController(m_services.auth(), m_services.prefs(), m_services.secure(), owner ? owner : this);
}

HomeController *OskelApp::createHomeController(QObject *owner)
{
    auto *home = new HomeController(m_services.auth(), m_services.chat(), m_services.profile().tempDir(),
                                    owner ? owner : this);
    home->setDrafts(&m_services.drafts());
    return home;
}

ChatController *OskelApp::createChatController(const QString &id, bool isGroup, QObject *owner)
{
    ChatService &chat = m_services.chat();
    // At most one of these is filled, chosen by isGroup: an id that exists only as a contact gives
    // null when asked for as a group. The entry is copied, so the controller does not depend on
    // the service's pointer staying valid.
    std::optional<ChatUser> contact;
    std::optional<ChatGroup> group;
    if (isGroup) {
        if (const ChatGroup *g = chat.group(id))
            group = *g;
    } else if (const ChatUser *c = chat.contact(id)) {
        contact = *c;
    }
    if (!contact && !group)
        return nullptr;
    auto *controller = new ChatController(chat, m_services.auth(), std::move(contact), std::move(group), owner ? owner : this);
    controller->files()->setTempDir(m_services.profile().tempDir());
    controller->setDrafts(&m_services.drafts());
    // The voice options and the attachments below use the same profile temp directory as the
    // files. Options is moved into the controller, so it must not be read after the next
    // statement.
    VoiceController::Options voice{.tempDir = m_services.profile().tempDir(),
                                   .fileBaseUrl = m_services.auth().constants().fileBaseUrl()};
    controller->setVoice(new VoiceController(chat, id, isGroup, VoiceDevices::gstreamer(m_services.prefs()), std::move(voice)));
    controller->attachments()->setTempDir(m_services.profile().tempDir());
    controller->attachments()->setFakeCamera(GstWebRtcPlatform::optionsFrom(m_services.prefs(), false).fakeDevices);
    return controller;
}

SafetyNumberController *OskelApp::createSafetyNumberController(const QString &peerId, QObject *owner)
{
    if (!m_services.chat().contact(peerId))
        return nullptr;
    return new SafetyNumberController(m_services.chat(), peerId, owner ? owner : this);
}

void OskelApp::setCalls(CallHub *calls)
{
    // Setting the same hub again emits nothing, so QML bindings are not re-evaluated. The root
    // only stores the pointer and does not own the hub; the same holds for setConferences.
    if (calls == m_calls)
        return;
    m_calls = calls;
    emit callsChanged();
}

void OskelApp::setConferences(ConferenceHub *conferences)
{
    if (conferences == m_conferences)
        return;
    m_conferences = conferences;
    emit conferencesChanged();
}

void OskelApp::attachDesktop(WindowManager *window, SystemTray *tray)
{
    // A second call replaces the first: the old listeners are unregistered before the assignment
    // destroys them, so that none stays registered after its object is gone.
    if (m_listeners)
        m_listeners->unregisterWindowListeners();
    m_listeners = std::make_unique<WindowListenerSlots>(window, tray);
    m_listeners->registerWindowListeners();
}

void OskelApp::prepareEngine(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of the image provider, hence the bare new. The context properties
    // below are not owned by it: the root and the theme must stay alive while QML uses them.
    engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
    engine.rootContext()->setContextProperty(QStringLiteral("app"), this);
    engine.rootContext()->setContextProperty(QStringLiteral("Theme"), &m_theme);
}

QQuickWindow *OskelApp::loadMainWindow(QQmlApplicationEngine &engine)
{
    // Has to come before load, because the bindings in Main.qml are evaluated during loading and
    // look up "app" and "Theme" then.
    prepareEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Oskel/Main.qml")));
    // When loading fails the root list is empty and value(0) yields a null pointer, which the cast
    // passes on. A root object that is not a QQuickWindow gives null as well.
    return qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
}
