#pragma once
// Fakes of what the conference engine talks to besides the WebRTC layer: its signalling (sent
// frames go to a log as "send <type> to=<id> <detail>"), a ring tone, and a relay that carries
// frames among several members' signalling as the server would (group frames to the group's
// other members, the rest to their addressee, "from" and "group_id" filled in).

#include "platform/ring_tone.h"
#include "services/calls/conference_signaling.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>

class FakeConfSignaling final : public ConferenceSignaling
{
    Q_OBJECT

public:
    FakeConfSignaling(QString userId, QStringList &log);

    bool sendConfInvite(const QString &groupId, const QString &groupName, const QString &mode) override;
    bool sendConfAccept(const QString &groupId) override;
    bool sendConfLeave(const QString &groupId) override;
    bool sendConfOffer(const QString &to, const QString &groupId, const Json &description) override;
    bool sendConfAnswer(const QString &to, const QString &groupId, const Json &description) override;
    bool sendConfIce(const QString &to, const QString &groupId, const Json &candidate) override;
    const ChatUser *contact(const QString &id) const override;
    const ChatGroup *group(const QString &id) const override;
    std::optional<QString> currentUserId() const override { return userId; }

    // A frame as the relay delivers it; the payload, when given, as JSON text.
    static Json frame(const char *type, const QString &from, const QString &groupId, const Json &payload = Json());
    void deliver(const char *type, const QString &from, const QString &groupId, const Json &payload = Json());

    QString userId;
    QHash<QString, ChatUser> contacts;
    QHash<QString, ChatGroup> groups;
    // Every frame sent: "type", "to", "group_id", "payload" (an object, when there is one).
    QList<Json> sent;
    // Called with each frame sent (a relay).
    std::function<void(const Json &)> onSend;

private:
    bool record(const char *type, const QString &to, const QString &groupId, const QString &detail, const Json &payload = Json());
    QStringList &m_log;
};

// A ring that counts; start() throws when failing is set.
class FakeRinger final : public Ringer
{
public:
    void start() override;
    void stop() override { playing = false; ++stops; }

    bool playing = false;
    int starts = 0;
    int stops = 0;
    bool failing = false;
};

// Carries frames among members as the server does, when told to.
class FakeConfRelay
{
public:
    void join(FakeConfSignaling &member);
    // Delivers every frame sent so far and every frame sent while delivering; how many.
    int deliverAll();
    // Frames sent and not yet delivered.
    int pending() const { return int(m_queue.size()); }
    // Frames to and from this member are dropped from now on (a member gone for good).
    void cut(const QString &userId) { m_cut.append(userId); }

private:
    QList<FakeConfSignaling *> m_members;
    QList<std::pair<QString, nlohmann::ordered_json>> m_queue;
    QStringList m_cut;
};
