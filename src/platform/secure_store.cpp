/*
 * Coroutine wrappers over a plain hash: they never suspend, so a write has taken effect by the
 * time the call returns its task.
 */
#include "platform/secure_store.h"

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    co_return get(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    set(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    erase(key);
    co_return;
}

std::optional<QString> MemorySecureStore::get(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}
