/*
 * Keeps unconfirmed frames in arrival order in a deque, with an index from message id to a running
 * frame number. A number stays valid while slots leave the front, because m_first moves along with
 * them: with m_first 10, frame 12 is slot 2, and after one pop it is slot 1.
 */
#include "in_flight_frames.h"

#include "relay_session.h"

InFlightFrames::Index::iterator InFlightFrames::find(const QString &recipient, const QString &msgId)
{
    auto [it, end] = m_byId.equal_range(msgId);
    while (it != end && slotOf(*it).frame.recipient != recipient)
        ++it;
    return it == end ? m_byId.end() : it;
}

InFlightFrames::Frame InFlightFrames::takeOut(Index::iterator entry)
{
    Slot &slot = slotOf(*entry);
    m_byId.erase(entry);
    slot.here = false;
    --m_count;
    Frame frame = std::move(slot.frame);
    // The frame is moved out before this loop, which may destroy its slot.
    while (!m_slots.empty() && !m_slots.front().here) {
        m_slots.pop_front();
        ++m_first;
    }
    return frame;
}

void InFlightFrames::add(Frame frame)
{
    // The replacement gets a new number and goes to the back.
    if (const auto old = find(frame.recipient, frame.msgId); old != m_byId.end())
        takeOut(old);
    m_byId.insert(frame.msgId, m_first + m_slots.size());
    m_slots.push_back(Slot{std::move(frame)});
    ++m_count;
}

bool InFlightFrames::confirm(const QString &recipient, const QString &msgId, Frame *taken)
{
    const auto entry = find(recipient, msgId);
    if (entry == m_byId.end())
        return false;
    *taken = takeOut(entry);
    return true;
}

std::vector<InFlightFrames::Frame> InFlightFrames::take(const std::function<bool(const Frame &)> &which)
{
    // Numbers are collected first, since takeOut() can drop front slots and shift the positions
    // being walked.
    std::vector<quint64> picked;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].here && which(m_slots[i].frame))
            picked.push_back(m_first + i);
    }
    std::vector<Frame> out;
    out.reserve(picked.size());
    for (const quint64 order : picked) {
        const Frame &frame = slotOf(order).frame;
        auto [it, end] = m_byId.equal_range(frame.msgId);
        while (*it != order)
            ++it;
        out.push_back(takeOut(it));
    }
    return out;
}
