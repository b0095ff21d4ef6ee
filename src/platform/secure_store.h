#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

// String keys to secret string values (session token, private key, passwords, API keys).
// Every operation is asynchronous; write and remove throw StoreError on failure.
class SecureStore
{
public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Values kept in memory for the life of the object: unit tests, and the fallback of the
// keychain store when no Secret Service answers.
class MemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Synchronous access for the owner (the fallback path, tests).
    std::optional<QString> get(const QString &key) const;
    void set(const QString &key, const QString &value) { m_values.insert(key, value); }
    void erase(const QString &key) { m_values.remove(key); }

private:
    QHash<QString, QString> m_values;
};
