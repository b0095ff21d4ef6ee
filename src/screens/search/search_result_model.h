#pragma once

#include "screens/row_list_model.h"
#include "services/storage/search_index.h"

#include <QtQml/qqmlregistration.h>

#include <functional>

// The hits of a message search as the result list shows them: the conversation, the sender, the
// time and the text with the match highlighted.
class SearchResultModel : public RowListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the search controller")

public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1, ConversationIdRole, IsGroupRole, ConversationNameRole,
        SenderNameRole, TimeTextRole, SnippetRole
    };
    Q_ENUM(Role)

    // The shown name of a user or group id, and of the sender ("我" for the own id).
    using Names = std::function<QString(const QString &id, bool isGroup)>;

    explicit SearchResultModel(QObject *parent = nullptr);

    void update(const QList<SearchIndex::Hit> &hits, const QString &query, const QString &ownId,
                const Names &nameOf);

    // The text as rich text (escaped) with every match of query (case folded) in bold and the
    // colour given; a long text is cut to begin shortly before the first match ("…").
    static QString snippet(const QString &text, const QString &query, const QString &color);
    // "HH:mm" today, "yyyy-MM-dd HH:mm" otherwise.
    static QString timeText(qint64 ms, const QDateTime &now);
};
