#include "relay_socket.h"

#include "lean_tcp_socket.h"
#include "relay_hub.h"

#include <QThread>
#include <QWebSocket>

#include <chrono>

namespace {
// Written frames are handed to the kernel once this much waits: the socket alone writes one
// block per event-loop turn, and a turn that relays a sender's burst of hundreds of frames
// would keep them all from the receiver until it ends.
constexpr qint64 flushThresholdBytes = 16 * 1024;

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The id of an oversized chat frame. The scan is bounded by the WebSocket message limit.
QString oversizedChatId(QByteArrayView piece)
{
    FrameScan frame;
    if (!FrameScan::scan(std::string_view(piece.data(), size_t(piece.size())), &frame)
        || (frame.type != "chat-relay" && frame.type != "group-chat"))
        return {};
    return QString::fromStdString(frame.payloadId());
}
} // namespace

std::shared_ptr<RelaySocket> RelaySocket::start(std::unique_ptr<QWebSocket> socket, LeanTcpSocket *connection,
                                                QThread *thread, quint64 id, RelayHub &hub,
                                                std::shared_ptr<HubInbox> inbox, Limits limits)
{
    auto *link = new RelaySocket(socket.release(), connection, id, hub, std::move(inbox), limits);
    if (thread) {
        // Children move with it. Under the lock of its commands, which the link's thread takes
        // before it touches the link: Qt hands objects over to another thread under locks that
        // the thread sanitizer does not see.
        QMetaObject::invokeMethod(link, [link, thread] {
            link->m_commands.whileLocked([&] { link->moveToThread(thread); });
        }, Qt::QueuedConnection);
    }
    return std::shared_ptr<RelaySocket>(link, [](RelaySocket *s) {
        if (s->thread() == QThread::currentThread())
            delete s;
        else
            s->deleteLater();
    });
}

RelaySocket::RelaySocket(QWebSocket *socket, LeanTcpSocket *connection, quint64 id, RelayHub &hub,
                         std::shared_ptr<HubInbox> inbox, Limits limits)
    : m_socket(socket), m_connection(connection), m_id(id), m_hub(hub), m_inbox(std::move(inbox)), m_limits(limits),
      m_commands(this, "takeCommands"), m_lastHeardMs(steadyMs())
{
    m_socket->setParent(this);
    if (m_connection)
        m_connection->setParent(this); // deleted by the WebSocket, or with it
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RelaySocket::onText);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, [this] {
        m_commands.sync();
        touch();
        auto input = std::make_unique<LinkInput>();
        input->pieces.push_back({LinkInput::Kind::Binary, {}, {}});
        tell(LinkEvent::Kind::Input, std::move(input));
    });
    connect(m_socket, &QWebSocket::pong, this, [this] {
        m_commands.sync();
        touch();
    });
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] {
        m_commands.sync();
        wrote();
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        m_commands.sync();
        if (m_toldClosed)
            return;
        m_toldClosed = true;
        m_ended.store(true, std::memory_order_release);
        tell(LinkEvent::Kind::Closed);
    });
}

RelaySocket::~RelaySocket()
{
    m_commands.close();
    m_socket->disconnect(this);
}

void RelaySocket::send(const QString &frameText)
{
    command({Command::Op::Text, frameText});
}

void RelaySocket::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    command({Command::Op::Close, reason, code});
}

void RelaySocket::abort()
{
    command({Command::Op::Abort, {}});
}

void RelaySocket::command(Command command)
{
    if (thread() == QThread::currentThread()) {
        // The hub's own thread: written now, and gathered by the socket for the end of the turn.
        run(command);
        m_socketBytes.store(m_socket->bytesToWrite(), std::memory_order_relaxed);
        return;
    }
    if (command.op == Command::Op::Text)
        m_queuedBytes.fetch_add(command.text.size(), std::memory_order_relaxed);
    m_commands.push(std::move(command));
}

qint64 RelaySocket::idleMs() const
{
    return steadyMs() - m_lastHeardMs.load(std::memory_order_relaxed);
}

void RelaySocket::touch()
{
    m_lastHeardMs.store(steadyMs(), std::memory_order_relaxed);
}

void RelaySocket::tell(LinkEvent::Kind kind, std::unique_ptr<LinkInput> input, qint64 waiting)
{
    LinkEvent event{m_id, kind, std::move(input), waiting};
    // A loss can be seen from inside a write the hub makes while it walks its lists of links: the
    // hub hears of it on a later turn, whichever thread the link is on.
    if (kind != LinkEvent::Kind::Closed && m_inbox->targetIsHere())
        m_hub.takeLinkEvent(event);
    else
        m_inbox->push(std::move(event));
}

void RelaySocket::takeCommands()
{
    qint64 taken = 0;
    for (Command &command : m_commands.take()) {
        if (command.op == Command::Op::Text)
            taken += command.text.size();
        run(command);
    }
    m_queuedBytes.fetch_sub(taken, std::memory_order_relaxed);
    // The batch is whole: to the kernel now rather than on the next turn.
    if (m_connection)
        m_connection->sendGathered();
    wrote();
}

void RelaySocket::run(Command &command)
{
    switch (command.op) {
    case Command::Op::Text: {
        if (isEnded())
            return;
        m_socket->sendTextMessage(command.text);
        if (m_socket->bytesToWrite() < flushThresholdBytes)
            return;
        m_socket->flush();
        const qint64 waiting = m_socket->bytesToWrite();
        if (waiting > m_limits.maxLinkWriteBytes) {
            m_ended.store(true, std::memory_order_release);
            tell(LinkEvent::Kind::Overfull, {}, waiting);
            m_socket->abort(); // a peer that does not read would not read a close frame
        }
        return;
    }
    case Command::Op::Close:
        if (!isEnded())
            m_socket->close(command.code, command.text);
        return;
    case Command::Op::Abort:
        m_socket->abort();
        return;
    }
}

void RelaySocket::wrote()
{
    m_socketBytes.store(m_socket->bytesToWrite(), std::memory_order_relaxed);
    if (m_pacing.load(std::memory_order_relaxed))
        tell(LinkEvent::Kind::Progress);
}

void RelaySocket::onText(const QString &message)
{
    m_commands.sync();
    if (isEnded())
        return;
    touch();
    // A client that speaks (confirms what it read, say) has room for more: what still waits for
    // it goes to the kernel before this message is read. Otherwise, while the server's turns are
    // long (a returning user's kept frames confirmed by the hundred), the socket would hand it
    // one block per turn and leave it idle.
    if (m_socket->bytesToWrite() > 0)
        m_socket->flush();
    auto input = std::make_unique<LinkInput>();
    input->data = message.toUtf8();
    const QByteArray &data = input->data;
    qsizetype pos = 0;
    while (pos <= data.size()) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        const QByteArrayView piece = QByteArrayView(data).sliced(pos, end - pos).trimmed();
        pos = end + 1;
        if (piece.isEmpty())
            continue;
        if (piece.size() > m_limits.maxFrameBytes) {
            input->pieces.push_back({LinkInput::Kind::TooLarge, {}, oversizedChatId(piece)});
            continue;
        }
        LinkInput::Piece scanned{LinkInput::Kind::Frame, {}, {}};
        if (!FrameScan::scan(std::string_view(piece.data(), size_t(piece.size())), &scanned.frame))
            scanned.kind = LinkInput::Kind::NotJson;
        input->pieces.push_back(std::move(scanned));
    }
    tell(LinkEvent::Kind::Input, std::move(input));
}
