/*
 * Turns a conversation's messages into rows of 17 values for the QML bubbles and hands them to the
 * keyed comparison in RowListModel. update() rebuilds the whole list on each call, while
 * bodyKind() and canCopy() judge a single message. The message id comes first in a row and so
 * serves as the key by which setRows() tells an append or a prepend from a reset.
 */
#include "screens/message_list_model.h"

#include "screens/screen_texts.h"

// These names, the Role enum and the values appended in update() must keep the same order, because
// a role is turned into a column purely by position.
MessageListModel::MessageListModel(QObject *parent)
    : RowListModel({"messageId", "sender", "content", "kind", "isMine", "time", "read", "status", "startsRun",
                    "senderLabel", "fileName", "fileSizeText", "fileUrl", "imageUrl", "encrypted",
                    "durationText", "canCopy"},
                   parent)
{
}

QString MessageListModel::bodyKind(const ChatMessage &m)
{
    if (m.type == MessageType::voice)
        return QStringLiteral("voice");
    // An image without an address falls through to "text", as does a file without one.
    if (m.isImage() && m.file->fileUrl)
        return QStringLiteral("image");
    if (m.type == MessageType::file && m.file->fileUrl)
        return QStringLiteral("file");
    return QStringLiteral("text");
}

bool MessageListModel::canCopy(const ChatMessage &m)
{
    return m.type == MessageType::text || !m.content.isEmpty();
}

void MessageListModel::update(const QList<ChatMessage> &messages, bool isGroup, const NameLookup &nameOf,
                              const QString &fileBaseUrl)
{
    QList<Row> rows;
    rows.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const ChatMessage &m = messages.at(i);
        const bool startsRun = i >= 1 && m.from != messages.at(i - 1).from;
        const bool mine = m.isMine();
        QString label;
        // Calling an empty std::function throws, so a missing nameOf counts as "name not known".
        if (isGroup && !mine && startsRun)
            label = ScreenTexts::senderLabel(m.from, nameOf ? nameOf(m.from) : std::nullopt);
        const QString url = m.file->fileUrl.value_or(QString());
        const bool encrypted = url.endsWith(QLatin1String(".enc"));
        // For an ".enc" address the row still carries the raw url, but imageUrl stays empty so
        // that no view tries to show encrypted bytes as a picture.
        const QString imageUrl = (url.isEmpty() || encrypted) ? QString() : fileBaseUrl + url;
        rows.append(Row{
            m.id, m.from, m.content, bodyKind(m), mine, ScreenTexts::formatTime(m.timestamp),
            m.status == MessageStatus::read, messageStatusName(m.status), startsRun, label,
            ScreenTexts::originalName(m.file->fileName),
            m.file->fileSize ? ScreenTexts::formatFileSize(*m.file->fileSize) : QString(), url, imageUrl, encrypted,
            ScreenTexts::voiceDuration(m.file->audioDuration), canCopy(m)});
    }
    setRows(std::move(rows));
}
