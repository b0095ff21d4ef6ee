#include "in_flight_frames.h"

#include "relay_session.h"

void InFlightFrames::add(Frame frame)
{
    const Key key{frame.recipient, frame.msgId};
    if (const auto old = m_index.constFind(key); old != m_index.cend())
        m_frames.erase(*old);
    const quint64 order = m_next++;
    m_index.insert(key, order);
    m_frames.emplace(order, std::move(frame));
}

bool InFlightFrames::confirm(const QString &recipient, const QString &msgId, Frame *taken)
{
    const auto it = m_index.find(Key{recipient, msgId});
    if (it == m_index.end())
        return false;
    const auto frame = m_frames.find(*it);
    *taken = std::move(frame->second);
    m_frames.erase(frame);
    m_index.erase(it);
    return true;
}

std::vector<InFlightFrames::Frame> InFlightFrames::take(const std::function<bool(const Frame &)> &which)
{
    std::vector<Frame> out;
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (!which(it->second)) {
            ++it;
            continue;
        }
        m_index.remove(Key{it->second.recipient, it->second.msgId});
        out.push_back(std::move(it->second));
        it = m_frames.erase(it);
    }
    return out;
}
