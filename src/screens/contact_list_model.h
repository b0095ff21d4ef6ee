#pragma once

#include "models/chat_group.h"
#include "models/chat_user.h"
#include "screens/row_list_model.h"

#include <QtQml/qqmlregistration.h>

// The home screen's contact tiles, in the chat service's order (online first, then by name).
class ContactListModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

public:
    enum Role { UserIdRole = Qt::UserRole + 1, UsernameRole, InitialRole, AvatarUrlRole, OnlineRole,
                SubtitleRole, UnreadRole };
    Q_ENUM(Role)

    explicit ContactListModel(QObject *parent = nullptr);
    // avatarUrl is the full address (fileBaseUrl + the contact's path), empty without one.
    void update(const QList<ChatUser> &contacts, const QString &fileBaseUrl);
};

// The home screen's group tiles, in the order the groups were added.
class GroupListModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen's controller")

public:
    enum Role { GroupIdRole = Qt::UserRole + 1, NameRole, AvatarUrlRole, SubtitleRole, UnreadRole,
                MemberCountRole };
    Q_ENUM(Role)

    explicit GroupListModel(QObject *parent = nullptr);
    void update(const QList<ChatGroup> &groups, const QString &fileBaseUrl);
};

// fileBaseUrl + path for a non-empty path, else "".
QString fullFileUrl(const QString &fileBaseUrl, const std::optional<QString> &path);
