/*
 * Joins the chat service's contacts and key ledger into one view of a contact's safety number. The
 * name, verified mark and change notice are read from the service on demand, while the number is
 * computed by a coroutine and cached. A key change for this contact starts a new computation; a
 * contacts change just emits changed, since the name may differ.
 */
#include "screens/safety_number_controller.h"

#include "services/chat/chat_service.h"
#include "services/chat/contact_safety.h"
#include "services/chat/peer_key_ledger.h"
#include "services/crypto/safety_number.h"

#include <QPointer>

namespace {

// The pointer, id and callback are taken by value so that they live in the coroutine while it is
// suspended. The chat service is held by reference and must outlive it.
QCoro::Task<> computeInto(QPointer<SafetyNumberController> controller, ChatService &chat, QString peerId,
                          std::function<void(QString)> done)
{
    const std::optional<QString> number = co_await ContactSafety::safetyNumber(chat, peerId);
    // The callback captures the raw controller, so it may run only while the controller still
    // exists. An absent number is passed on as an empty string.
    if (controller)
        done(number.value_or(QString()));
}

} // namespace

SafetyNumberController::SafetyNumberController(ChatService &chat, QString peerId, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_peerId(std::move(peerId))
{
    connect(&m_chat.peerKeys(), &PeerKeyLedger::peerChanged, this, [this](const QString &peer) {
        if (peer == m_peerId)
            refresh();
    });
    connect(&m_chat, &ChatService::contactsChanged, this, &SafetyNumberController::changed);
    refresh();
}

void SafetyNumberController::refresh()
{
    emit changed(); // the marks are read as they stand; the number follows
    computeInto(this, m_chat, m_peerId, [this](QString number) {
        // An unchanged number needs no second signal.
        if (number == m_number)
            return;
        m_number = std::move(number);
        emit changed();
    });
}

QString SafetyNumberController::peerName() const
{
    const ChatUser *contact = m_chat.contact(m_peerId);
    // Falls back to the id while the contact is not in the list.
    return contact ? contact->username : m_peerId;
}

QStringList SafetyNumberController::groups() const
{
    return oskel::crypto::safetyNumberGroups(m_number);
}

bool SafetyNumberController::verified() const
{
    return m_chat.peerKeys().isVerified(m_peerId);
}

void SafetyNumberController::setVerified(bool verified)
{
    m_chat.peerKeys().setVerified(m_peerId, verified);
    emit changed(); // also when the ledger refused (no key known): the toggle falls back
}

bool SafetyNumberController::keyChanged() const
{
    return m_chat.peerKeys().hasChangeNotice(m_peerId);
}

void SafetyNumberController::viewOpened()
{
    m_chat.peerKeys().dismissChangeNotice(m_peerId);
}
