/*
 * Scripts one fake provider that stands in for all AI services, and edits the profile's stored
 * keys and conversations beside it. The constructor redirects each service's host preference to
 * the fake. After that, replyWith, failWith and hold decide how coming requests are treated, while
 * release answers one that is already waiting. Storage calls block until their task ends, and each
 * opens its own AIDatabase on the same directory.
 */
#include "ai_rig.h"

#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_key_store.h"
#include "services/ai/ai_model.h"
#include "services/ai/ai_service_settings.h"

#include <QDateTime>

AIRig::AIRig(PreferencesStore &prefs, SecureStore &secure, QString documentsDir)
    : m_secure(secure)
    , m_documentsDir(std::move(documentsDir))
{
    for (const QString &id : AIModels::ids())
        prefs.setValue(AIServiceSettings::hostKey(id), fake.base());
}

void AIRig::replyWith(const QString &text)
{
    nlohmann::ordered_json body;
    // Indexing a null JSON value creates the levels on the way: "hi" becomes
    // {"choices":[{"message":{"content":"hi"}}]}.
    body["choices"][0]["message"]["content"] = text.toStdString();
    fake.answerWith({200, FakeProvider::json(body)});
}

void AIRig::failWith(int status)
{
    fake.answerWith({status, "{}"});
}

void AIRig::hold()
{
    fake.holdAll();
}

bool AIRig::release(const QString &text)
{
    nlohmann::ordered_json body;
    body["choices"][0]["message"]["content"] = text.toStdString();
    return fake.answerHeld({200, FakeProvider::json(body)});
}

QString AIRig::lastAuthorization() const
{
    return fake.requests.isEmpty() ? QString() : QString::fromUtf8(fake.requests.last().header("authorization"));
}

QString AIRig::key(const QString &serviceId)
{
    return QCoro::waitFor(m_secure.read(AIKeyStore::entryName(serviceId))).value_or(QStringLiteral("<none>"));
}

void AIRig::setKey(const QString &serviceId, const QString &key)
{
    QCoro::waitFor(m_secure.write(AIKeyStore::entryName(serviceId), key));
}

void AIRig::addConversation(const QString &serviceId, const QString &id, const QString &title)
{
    AIDatabase db(m_documentsDir);
    const QDateTime now = QDateTime::currentDateTime();
    QCoro::waitFor(db.saveConversation(AIConversation{id, serviceId, title, now}));
    QCoro::waitFor(db.saveMessage(AIMessage::create(id, QStringLiteral("user"), title, now)));
}

int AIRig::conversationCount(const QString &serviceId)
{
    return int(QCoro::waitFor(AIDatabase(m_documentsDir).loadConversations(serviceId)).size());
}

void AIRig::reset()
{
    AIDatabase db(m_documentsDir);
    for (const QString &id : AIModels::ids()) {
        QCoro::waitFor(m_secure.remove(AIKeyStore::entryName(id)));
        for (const AIConversation &c : QCoro::waitFor(db.loadConversations(id)))
            QCoro::waitFor(db.deleteConversation(c.id));
    }
    // Drains the held requests one by one until answerHeld reports false; failWith then replaces
    // whatever answer or hold the last test set.
    while (fake.answerHeld({500, "{}"})) {
    }
    fake.requests.clear();
    failWith(500);
}
