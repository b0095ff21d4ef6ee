/*
 * Records outgoing conference frames and carries them between members in memory. Each send
 * operation goes through record(), which stores the whole frame, writes a log line and then calls
 * onSend. A relay's join() hooks that callback to queue frames, and nothing moves until
 * deliverAll() picks the receivers and emits confSignal on each. Sent frames hold their payload as
 * an object, while delivered ones carry it as JSON text.
 */
#include "fake_conf_signaling.h"

#include <stdexcept>

FakeConfSignaling::FakeConfSignaling(QString id, QStringList &log)
    : userId(std::move(id))
    , m_log(log)
{
}

// Group sends pass the group id as both to and groupId; deliverAll() recognises a group frame by
// that equality.
bool FakeConfSignaling::record(const char *type, const QString &to, const QString &groupId, const QString &detail,
                               const Json &payload)
{
    Json f = Json::object();
    f["type"] = type;
    f["to"] = to.toStdString();
    f["group_id"] = groupId.toStdString();
    if (!payload.is_null())
        f["payload"] = payload;
    // Stored and logged before onSend, so whatever the callback triggers comes later in both
    // lists.
    sent.append(f);
    m_log.append(QStringLiteral("send %1 to=%2").arg(QLatin1String(type), to) + (detail.isEmpty() ? QString() : u' ' + detail));
    if (onSend)
        onSend(f);
    return true;
}

bool FakeConfSignaling::sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode)
{
    Json payload = Json::object();
    payload["group_name"] = groupName.toStdString();
    payload["mode"] = mode.toStdString();
    return record("conf-invite", groupId, groupId, QString::fromStdString(payload.dump()), payload);
}

bool FakeConfSignaling::sendConfAccept(const QString &groupId)
{
    return record("conf-accept", groupId, groupId, QString());
}

bool FakeConfSignaling::sendConfLeave(const QString &groupId)
{
    return record("conf-leave", groupId, groupId, QString());
}

bool FakeConfSignaling::sendConfOffer(const QString &to, const QString &groupId, const Json &d)
{
    // A description without "type" or "sdp" logs an empty part instead of throwing.
    return record("conf-offer", to, groupId, QString::fromStdString(d.value("type", "") + ":" + d.value("sdp", "")), d);
}

bool FakeConfSignaling::sendConfAnswer(const QString &to, const QString &groupId, const Json &d)
{
    return record("conf-answer", to, groupId, QString::fromStdString(d.value("type", "") + ":" + d.value("sdp", "")), d);
}

bool FakeConfSignaling::sendConfIce(const QString &to, const QString &groupId, const Json &c)
{
    return record("conf-ice", to, groupId, QString::fromStdString(c.value("candidate", "")), c);
}

// The pointer refers into the contacts hash, so changing that hash can invalidate it.
const ChatUser *FakeConfSignaling::contact(const QString &id) const
{
    const auto it = contacts.constFind(id);
    return it == contacts.constEnd() ? nullptr : &*it;
}

const ChatGroup *FakeConfSignaling::group(const QString &id) const
{
    const auto it = groups.constFind(id);
    return it == groups.constEnd() ? nullptr : &*it;
}

FakeConfSignaling::Json FakeConfSignaling::frame(const char *type, const QString &from, const QString &groupId,
                                                 const Json &payload)
{
    Json f = Json::object();
    f["type"] = type;
    f["from"] = from.toStdString();
    if (!groupId.isEmpty())
        f["group_id"] = groupId.toStdString();
    // A payload that is already a string passes unchanged, which avoids encoding it twice.
    if (!payload.is_null())
        f["payload"] = payload.is_string() ? payload : Json(payload.dump());
    return f;
}

void FakeConfSignaling::deliver(const char *type, const QString &from, const QString &groupId, const Json &payload)
{
    emit confSignal(frame(type, from, groupId, payload));
}

// A failing start is still counted, but leaves playing as it was.
void FakeRinger::start()
{
    ++starts;
    if (failing)
        throw std::runtime_error("no audio output");
    playing = true;
}

// Keeps the member's address and replaces its onSend, so both objects must outlive the exchange.
// The sender id is copied here; later changes to userId don't reach it.
void FakeConfRelay::join(FakeConfSignaling &member)
{
    m_members.append(&member);
    member.onSend = [this, from = member.userId](const nlohmann::ordered_json &f) { m_queue.append({from, f}); };
}

int FakeConfRelay::deliverAll()
{
    int delivered = 0;
    // Receivers may send while handling a frame, so the queue is re-read until empty; endless
    // replies would never let it return.
    while (!m_queue.isEmpty()) {
        const auto [from, sent] = m_queue.takeFirst();
        const QString to = QString::fromStdString(sent.at("to").get<std::string>());
        const QString groupId = QString::fromStdString(sent.at("group_id").get<std::string>());
        const std::string type = sent.at("type").get<std::string>();
        const nlohmann::ordered_json payload = sent.value("payload", nlohmann::ordered_json());
        // Cuts are checked at delivery, so frames queued before the cut are dropped too.
        if (m_cut.contains(from))
            continue;
        for (FakeConfSignaling *member : std::as_const(m_members)) {
            const ChatGroup *group = member->group(groupId);
            // Group membership is read from the receiver's own groups, so a member that lacks the
            // group gets nothing.
            const bool addressed = to == groupId ? member->userId != from && group && group->members.contains(member->userId)
                                                 : member->userId == to;
            if (!addressed || m_cut.contains(member->userId))
                continue;
            // Counts receivers, not frames: one group frame reaching four members adds 4.
            ++delivered;
            member->deliver(type.c_str(), from, groupId, payload);
        }
    }
    return delivered;
}
