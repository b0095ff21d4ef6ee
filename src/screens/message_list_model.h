#pragma once

#include "models/chat_message.h"
#include "screens/row_list_model.h"

#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// The bubbles of one conversation, oldest first, with what each bubble row shows: its body
// kind, run start, sender label (groups), time and delivery mark.
class MessageListModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversation's controller")

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1, SenderRole, ContentRole, KindRole, IsMineRole, TimeRole,
        ReadRole, StatusRole, StartsRunRole, SenderLabelRole, FileNameRole, FileSizeTextRole,
        FileUrlRole, ImageUrlRole, EncryptedRole, DurationTextRole, CanCopyRole
    };
    Q_ENUM(Role)

    // The user name of a sender in the contacts table, if it is there.
    using NameLookup = std::function<std::optional<QString>(const QString &userId)>;

    explicit MessageListModel(QObject *parent = nullptr);

    void update(const QList<ChatMessage> &messages, bool isGroup, const NameLookup &nameOf,
                const QString &fileBaseUrl);

    // "voice", "image", "file" or "text", decided in that order.
    static QString bodyKind(const ChatMessage &message);
    // "复制" is offered for a text message or any message with content.
    static bool canCopy(const ChatMessage &message);
};
