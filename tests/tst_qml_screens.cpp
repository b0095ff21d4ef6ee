// Runs the QML tests of tests/qml against the real screens of the Oskel module, over the
// services of a temporary profile (no server is reached).
#include "ai_rig.h"
#include "call_rig.h"
#include "client_harness.h"
#include "conf_rig.h"

#include "oskel_app.h"
#include "screens/theme_controller.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(OskelPlugin)

// A conversation with a contact for the search field's tests: the texts sent to the peer in
// order (no server: they stay unsent), stored and held as the conversation's messages.
class HistoryRig : public QObject
{
    Q_OBJECT

public:
    explicit HistoryRig(TestClient &client) : m_client(client) {}
    // The ids of the messages, in the order of the texts.
    Q_INVOKABLE QStringList storeConversation(const QString &peer, const QStringList &texts)
    {
        QStringList ids;
        for (const QString &text : texts)
            ids.append(await(m_client.chat().postMessage(OutgoingMessage{.to = peer, .content = text})).id);
        return ids;
    }

private:
    TestClient &m_client;
};

class ScreensSetup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_client = std::make_unique<TestClient>(1);
        m_client->chat().addContact(ChatUser{.id = QStringLiteral("u-bob"), .username = QStringLiteral("bob")});
        m_history = std::make_unique<HistoryRig>(*m_client);
        engine->rootContext()->setContextProperty(QStringLiteral("historyRig"), m_history.get());
        // The AI services answered by a fake on loopback, driven by the tests as "aiRig".
        ClientServices &services = m_client->services();
        m_ai = std::make_unique<AIRig>(services.prefs(), services.secure(), services.profile().documentsDir());
        engine->rootContext()->setContextProperty(QStringLiteral("aiRig"), m_ai.get());
        m_theme = std::make_unique<ThemeController>(nullptr, false);
        m_root = std::make_unique<OskelApp>(m_client->services(), *m_theme);
        m_root->prepareEngine(*engine);
        // Calls over the scripted engine, driven by the tests as "callRig".
        m_calls = std::make_unique<CallRig>();
        m_root->setCalls(&m_calls->hub);
        engine->rootContext()->setContextProperty(QStringLiteral("callRig"), m_calls.get());
        // Conferences likewise, as "confRig".
        m_conferences = std::make_unique<ConfRig>();
        m_root->setConferences(&m_conferences->hub);
        engine->rootContext()->setContextProperty(QStringLiteral("confRig"), m_conferences.get());
    }
    void cleanupTestCase()
    {
        m_root.reset();
        m_calls.reset();
        m_conferences.reset();
        m_ai.reset();
        m_theme.reset();
        m_history.reset();
        m_client.reset();
    }

private:
    std::unique_ptr<TestClient> m_client;
    std::unique_ptr<HistoryRig> m_history;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<OskelApp> m_root;
    std::unique_ptr<CallRig> m_calls;
    std::unique_ptr<ConfRig> m_conferences;
    std::unique_ptr<AIRig> m_ai;
};

QUICK_TEST_MAIN_WITH_SETUP(screens, ScreensSetup)
#include "tst_qml_screens.moc"
