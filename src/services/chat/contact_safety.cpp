/*
 * Computes the number two people compare to check each other's keys, and fetches a contact's key
 * from the server. Both coroutines may outlast the services they use, so they hold QPointers and
 * test the chat service again after their wait. A key that lookUpKey finds goes to the ledger,
 * which safetyNumber reads first.
 */
#include "services/chat/contact_safety.h"

#include "services/auth_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/peer_key_ledger.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/safety_number.h"

#include <QPointer>

namespace ContactSafety {

QCoro::Task<std::optional<QString>> safetyNumber(ChatService &chat, QString peerId)
{
    QPointer<ChatService> alive(&chat);
    QPointer<AuthService> auth = chat.auth();
    const std::optional<QString> ownId = chat.currentUserId();
    if (!auth || !ownId)
        co_return std::nullopt;
    const QString ownKey = co_await auth->e2e().getPublicKeyBase64();
    if (!alive)
        co_return std::nullopt;
    // The ledger's key wins over the contact record's, which counts only while the ledger has
    // none. With neither, peerKey stays empty and the isEmpty checks below end the call.
    QString peerKey = chat.peerKeys().knownKey(peerId);
    if (const ChatUser *contact = chat.contact(peerId); peerKey.isEmpty() && contact)
        peerKey = contact->publicKeyB64.value_or(QString());
    const auto own = oskel::crypto::fromBase64Strict(QStringView(ownKey));
    const auto peer = oskel::crypto::fromBase64Strict(QStringView(peerKey));
    if (!own || !peer || own->isEmpty() || peer->isEmpty())
        co_return std::nullopt;
    try {
        co_return oskel::crypto::safetyNumber({*ownId, *own}, {peerId, *peer});
    } catch (const oskel::crypto::CryptoError &) {
        co_return std::nullopt; // the digest failed: nothing to compare
    }
}

QCoro::Task<bool> lookUpKey(ChatService &chat, QString peerId)
{
    QPointer<ChatService> alive(&chat);
    QPointer<AuthService> auth = chat.auth();
    if (!auth)
        co_return false;
    const std::optional<ChatUser> user = co_await auth->findUser(peerId);
    // A missing user, a missing key and an empty key all count as no key.
    if (!alive || !user || !user->publicKeyB64 || user->publicKeyB64->isEmpty())
        co_return false;
    chat.peerKeys().observe(peerId, *user->publicKeyB64);
    co_return true;
}

} // namespace ContactSafety
