/*
 * Maps a service id to its entry in the secure store and passes reads and writes on to it.
 */
#include "services/ai/ai_key_store.h"

#include "platform/secure_store.h"

AIKeyStore::AIKeyStore(SecureStore &store)
    : m_store(store)
{
}

QString AIKeyStore::entryName(const QString &serviceId)
{
    // Reads and writes both take the name from here; changing it would leave keys already stored
    // unfound.
    return QStringLiteral("ai_key_") + serviceId;
}

QCoro::Task<> AIKeyStore::saveKey(QString serviceId, QString key)
{
    return m_store.write(entryName(serviceId), std::move(key));
}

QCoro::Task<std::optional<QString>> AIKeyStore::getKey(QString serviceId)
{
    return m_store.read(entryName(serviceId));
}

QCoro::Task<std::optional<QString>> AIKeyStore::usableKey(QString serviceId)
{
    std::optional<QString> key = co_await getKey(std::move(serviceId));
    // AIChat then asks for a key instead of starting a request.
    if (key && key->isEmpty())
        key.reset();
    co_return key;
}
