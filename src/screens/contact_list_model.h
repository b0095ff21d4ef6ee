#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"
#include "screens/row_list_model.h"

#include <QtQml/qqmlregistration.h>

#include <functional>

// The unsent text of a conversation by its id ("" for none).
using DraftLookup = std::function<QString(const QString &conversationId)>;

// The home screen's contact tiles, in the chat service's order (online first, then by name).
class ContactListModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

public:
    enum Role { UserIdRole = Qt::UserRole + 1, UsernameRole, InitialRole, AvatarUrlRole, OnlineRole,
                SubtitleRole, UnreadRole, DraftRole };
    Q_ENUM(Role)

    explicit ContactListModel(QObject *parent = nullptr);
    // avatarUrl is the full address (fileBaseUrl + the contact's path), empty without one. A
    // conversation with a draft (not only blanks) shows it as its second line, and draft is true.
    void update(const QList<ChatUser> &contacts, const QString &fileBaseUrl, const DraftLookup &drafts = {});
};

// The home screen's group tiles, in the order the groups were added.
class GroupListModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

public:
    enum Role { GroupIdRole = Qt::UserRole + 1, NameRole, AvatarUrlRole, SubtitleRole, UnreadRole,
                MemberCountRole, DraftRole };
    Q_ENUM(Role)

    explicit GroupListModel(QObject *parent = nullptr);
    void update(const QList<ChatGroup> &groups, const QString &fileBaseUrl, const DraftLookup &drafts = {});
};

// The second line of a tile whose conversation has a draft: "[草稿] " and the draft on one line.
QString draftSubtitle(const QString &draft);

// fileBaseUrl + path for a non-empty path, else "".
QString fullFileUrl(const QString &fileBaseUrl, const std::optional<QString> &path);
