#pragma once

#include <QMultiHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class RelaySession;

// Chat frames relayed to a recipient who is online and confirms what it stores, while its
// confirmation has not come yet. Most are confirmed within milliseconds, so they wait here
// instead of being written to the offline queue and deleted again; the hub writes them there
// when the confirmation is late, the recipient's last confirming link is lost, the sender asks
// with a ping, or the server stops.
class InFlightFrames
{
public:
    using Clock = std::chrono::steady_clock;
    struct Frame
    {
        QString recipient;
        QString msgId;
        std::string utf8;
        QPointer<RelaySession> sender; // acknowledged once the frame is confirmed or kept
        Clock::time_point since;
        QString senderId; // what it is kept against, once the sender may be gone
    };

    // A frame with the same recipient and id as one already here replaces it (a sender's
    // repeat after a lost link).
    void add(Frame frame);
    // Takes out the frame its recipient confirms; false when it is not here.
    bool confirm(const QString &recipient, const QString &msgId, Frame *taken);
    // Takes out the frames that `which` picks, in the order they were added.
    std::vector<Frame> take(const std::function<bool(const Frame &)> &which);
    bool isEmpty() const { return m_count == 0; }

private:
    struct Slot
    {
        Frame frame;
        bool here = true; // false once taken out
    };
    using Index = QMultiHash<QString, quint64>;
    // The index entry of the frame with this recipient and id, or m_byId.end().
    Index::iterator find(const QString &recipient, const QString &msgId);
    Slot &slotOf(quint64 order) { return m_slots[std::size_t(order - m_first)]; }
    // Removes the frame of an index entry (the entry too) and gives it.
    Frame takeOut(Index::iterator entry);

    // By arrival: m_slots[i] holds frame number m_first + i. Taken-out slots at the front are
    // dropped at once, those further in when the front reaches them (confirmations come
    // nearly in order), so adding and confirming cost no allocation of their own.
    std::deque<Slot> m_slots;
    quint64 m_first = 0;
    std::size_t m_count = 0;
    // Message id -> frame number. Ids are the senders' choice, so one id may name frames for
    // several recipients; the recipient is compared in the few entries an id has.
    Index m_byId;
};
