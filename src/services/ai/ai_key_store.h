#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class SecureStore;

// One API key per AI service, kept in the secure store under "ai_key_" + the service id.
class AIKeyStore
{
public:
    explicit AIKeyStore(SecureStore &store);

    static QString entryName(const QString &serviceId);

    // Stores the key, replacing an earlier one (throws StoreError).
    QCoro::Task<> saveKey(QString serviceId, QString key);
    // The stored text (possibly empty), or nullopt when nothing is stored.
    QCoro::Task<std::optional<QString>> getKey(QString serviceId);
    // As getKey, but an empty stored text counts as no key.
    QCoro::Task<std::optional<QString>> usableKey(QString serviceId);

private:
    SecureStore &m_store;
};
