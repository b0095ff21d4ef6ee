#pragma once

#include "platform/secure_store.h"

#include <QString>

#include <memory>

class Profile;

// Secrets kept by the desktop's Secret Service (gnome-keyring and the like) through QtKeychain,
// under one service name per profile (Profile::secureStoreService()). A key that was never
// stored reads as std::nullopt.
//
// Backend decision: the first operation to complete decides it for the rest of the run. When
// that operation fails (no session bus, no Secret Service, a locked keyring that stays locked),
// the store logs one line, once for its whole life, and keeps the secrets in memory from then
// on. Every operation that was already under way is applied to memory as well, so a value
// written just before the switch is still readable in that run. Secrets are never written in
// plain text anywhere.
//
// Once the Secret Service has answered, any later failure throws StoreError, for reads too: a
// read that failed is never reported as "nothing stored", so a caller cannot mistake it for an
// absent entry and overwrite the real one.
//
// Memory-kept secrets belong to this object: create one store per profile and share it.
// Operations still under way when the store is destroyed finish safely on their own (QtKeychain
// jobs cannot be cancelled); the result still reaches whoever awaits them.
class KeychainSecureStore final : public SecureStore
{
public:
    explicit KeychainSecureStore(QString service);
    ~KeychainSecureStore() override;
    KeychainSecureStore(const KeychainSecureStore &) = delete;
    KeychainSecureStore &operator=(const KeychainSecureStore &) = delete;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QString service() const;
    // True once the store has switched to memory for this run.
    bool usesMemoryFallback() const;

private:
    struct State;

    // The operations themselves hold the shared state, never the store object, so that they
    // may finish after the store is gone.
    static QCoro::Task<std::optional<QString>> readIn(std::shared_ptr<State> state, QString key);
    static QCoro::Task<> writeIn(std::shared_ptr<State> state, QString key, QString value);
    static QCoro::Task<> removeIn(std::shared_ptr<State> state, QString key);

    std::shared_ptr<State> m_state;
};

// The secure store of a profile: a KeychainSecureStore under profile.secureStoreService().
// Environment switch for tests and headless runs: OSKEL_SECURE_STORE=memory returns a
// MemorySecureStore instead (secrets then last only as long as the returned object).
// OSKEL_SECURE_STORE unset, empty or "keychain" selects the keychain; any other value is
// reported in the log and the keychain is used.
std::unique_ptr<SecureStore> makeSecureStore(const Profile &profile);
