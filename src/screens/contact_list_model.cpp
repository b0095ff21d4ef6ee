/*
 * Builds the contact and group tiles of the home screen. Both update() methods walk their list in
 * the given order, look up each conversation's draft and hand complete rows to setRows(). A draft
 * takes the place of the usual second line.
 */
#include "screens/contact_list_model.h"

#include "screens/screen_texts.h"

QString fullFileUrl(const QString &fileBaseUrl, const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return {};
    // Plain joining: no slash is added, so the base or the path must bring it.
    return fileBaseUrl + *path;
}

QString draftSubtitle(const QString &draft)
{
    // simplified() trims the ends and turns each run of whitespace, line breaks included, into one
    // space, so a draft of several lines fits the tile.
    return QStringLiteral("[草稿] ") + draft.simplified();
}

namespace {

// The draft on one line; empty also for one of blanks only (nothing to show).
QString draftOf(const DraftLookup &drafts, const QString &id)
{
    // An empty std::function tests false, which is how the default argument of update() means no
    // drafts.
    return drafts ? drafts(id).simplified() : QString();
}

} // namespace

ContactListModel::ContactListModel(QObject *parent)
    : RowListModel({"userId", "username", "initial", "avatarUrl", "online", "subtitle", "unread", "draft"}, parent)
{
}

void ContactListModel::update(const QList<ChatUser> &contacts, const QString &fileBaseUrl, const DraftLookup &drafts)
{
    QList<Row> rows;
    rows.reserve(contacts.size());
    for (const ChatUser &c : contacts) {
        const QString draft = draftOf(drafts, c.id);
        // The values follow the order of the role names in the constructor and of the Role enum; a
        // new role has to be added in all three places.
        rows.append(Row{c.id, c.username, ScreenTexts::avatarInitial(c.username),
                        fullFileUrl(fileBaseUrl, c.avatarUrl), c.online,
                        draft.isEmpty() ? ScreenTexts::contactSubtitle(c.lastPreview, c.online) : draftSubtitle(draft),
                        c.unread, !draft.isEmpty()});
    }
    setRows(std::move(rows));
}

GroupListModel::GroupListModel(QObject *parent)
    : RowListModel({"groupId", "name", "avatarUrl", "subtitle", "unread", "memberCount", "draft"}, parent)
{
}

void GroupListModel::update(const QList<ChatGroup> &groups, const QString &fileBaseUrl, const DraftLookup &drafts)
{
    QList<Row> rows;
    rows.reserve(groups.size());
    for (const ChatGroup &g : groups) {
        const QString draft = draftOf(drafts, g.id);
        // The sizes are cast because QList counts in qsizetype, while the row holds an int.
        rows.append(Row{g.id, g.name, fullFileUrl(fileBaseUrl, g.avatarUrl),
                        draft.isEmpty() ? ScreenTexts::groupSubtitle(g.lastPreview, int(g.members.size())) : draftSubtitle(draft),
                        g.unread, int(g.members.size()), !draft.isEmpty()});
    }
    setRows(std::move(rows));
}
