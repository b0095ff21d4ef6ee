#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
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
    };

    // A frame with the same recipient and id as one already here replaces it (a sender's
    // repeat after a lost link).
    void add(Frame frame);
    // Takes out the frame its recipient confirms; false when it is not here.
    bool confirm(const QString &recipient, const QString &msgId, Frame *taken);
    // Takes out the frames that `which` picks, in the order they were added.
    std::vector<Frame> take(const std::function<bool(const Frame &)> &which);
    bool isEmpty() const { return m_frames.empty(); }

private:
    using Key = std::pair<QString, QString>; // recipient, message id
    quint64 m_next = 0;
    std::map<quint64, Frame> m_frames; // by arrival
    QHash<Key, quint64> m_index;
};
