/*
 * Turns contacts and groups into rows of plain values for the home screen's lists. An update
 * builds a complete new row list in the order given and hands it to setRows, so nothing is patched
 * in place. Cells are matched by position with the names given to the base constructor.
 */
#include "screens/contact_list_model.h"

#include "screens/screen_texts.h"

QString fullFileUrl(const QString &fileBaseUrl, const std::optional<QString> &path)
{
    // Without this check an entry without a picture would get the bare base address, which looks
    // like a real one.
    if (!path || path->isEmpty())
        return {};
    return fileBaseUrl + *path;
}

ContactListModel::ContactListModel(QObject *parent)
    : RowListModel({"userId", "username", "initial", "avatarUrl", "online", "subtitle", "unread"}, parent)
{
}

void ContactListModel::update(const QList<ChatUser> &contacts, const QString &fileBaseUrl)
{
    QList<Row> rows;
    rows.reserve(contacts.size());
    for (const ChatUser &c : contacts) {
        // Keep these cells in the order of the constructor's names and of the Role enum.
        rows.append(Row{c.id, c.username, ScreenTexts::avatarInitial(c.username),
                        fullFileUrl(fileBaseUrl, c.avatarUrl), c.online,
                        ScreenTexts::contactSubtitle(c.lastPreview, c.online), c.unread});
    }
    setRows(std::move(rows));
}

GroupListModel::GroupListModel(QObject *parent)
    : RowListModel({"groupId", "name", "avatarUrl", "subtitle", "unread", "memberCount"}, parent)
{
}

void GroupListModel::update(const QList<ChatGroup> &groups, const QString &fileBaseUrl)
{
    QList<Row> rows;
    rows.reserve(groups.size());
    for (const ChatGroup &g : groups) {
        rows.append(Row{g.id, g.name, fullFileUrl(fileBaseUrl, g.avatarUrl),
                        ScreenTexts::groupSubtitle(g.lastPreview, int(g.members.size())), g.unread,
                        int(g.members.size())});
    }
    setRows(std::move(rows));
}
