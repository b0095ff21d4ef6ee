#pragma once
// The fake AI service on 127.0.0.1 behind every AI service of a profile, and that profile's AI
// conversations and keys; QML tests script it as "aiRig".

#include "fake_ai_provider.h"

#include <QObject>
#include <QString>

class PreferencesStore;
class SecureStore;

class AIRig : public QObject
{
    Q_OBJECT

public:
    // Points every service's host setting at the fake service.
    AIRig(PreferencesStore &prefs, SecureStore &secure, QString documentsDir);

    FakeProvider fake;

    // The next requests are answered with this reply (the chat-completions form).
    Q_INVOKABLE void replyWith(const QString &text);
    Q_INVOKABLE void failWith(int status);
    // Requests are held until release() answers the oldest with the reply.
    Q_INVOKABLE void hold();
    Q_INVOKABLE bool release(const QString &text);
    Q_INVOKABLE int requestCount() const { return int(fake.requests.size()); }
    Q_INVOKABLE QString lastAuthorization() const;

    // The stored key, or "<none>".
    Q_INVOKABLE QString key(const QString &serviceId);
    Q_INVOKABLE void setKey(const QString &serviceId, const QString &key);
    // A stored conversation with one user message.
    Q_INVOKABLE void addConversation(const QString &serviceId, const QString &id, const QString &title);
    Q_INVOKABLE int conversationCount(const QString &serviceId);
    // No conversation, no key, no request held; answers 500.
    Q_INVOKABLE void reset();

private:
    SecureStore &m_secure;
    QString m_documentsDir;
};
