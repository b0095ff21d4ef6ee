/*
 * Turns search hits into rows of display text. update builds the complete list, with each row's
 * values in the order of the role names given to the constructor, and hands it over in one setRows
 * call. snippet and timeText work on their arguments alone, so a fixed "now" gives a fixed text.
 */
#include "screens/search/search_result_model.h"

#include "screens/screen_texts.h"

#include <QDateTime>

namespace {

constexpr qsizetype kLead = 12; // characters kept before the first match of a long text
const QString kHighlight = QStringLiteral("#2563EB");

} // namespace

SearchResultModel::SearchResultModel(QObject *parent)
    : RowListModel({"messageId", "conversationId", "isGroup", "conversationName", "senderName", "timeText",
                    "snippet"},
                   parent)
{
}

void SearchResultModel::update(const QList<SearchIndex::Hit> &hits, const QString &query, const QString &ownId,
                               const Names &nameOf)
{
    // Read once, so that midnight passing during the loop cannot split the rows between two days.
    const QDateTime now = QDateTime::currentDateTime();
    QList<Row> rows;
    rows.reserve(hits.size());
    for (const SearchIndex::Hit &hit : hits) {
        const QString conversation = hit.conversationId(ownId);
        const bool group = hit.groupId && !hit.groupId->isEmpty();
        rows.append(Row{hit.messageId, conversation, group, nameOf(conversation, group),
                        hit.from == ownId ? QStringLiteral("我") : nameOf(hit.from, false),
                        timeText(hit.timestampMs, now), snippet(hit.text, query.trimmed(), kHighlight)});
    }
    setRows(std::move(rows));
}

QString SearchResultModel::snippet(const QString &text, const QString &query, const QString &color)
{
    // One character for one, so positions and lengths stay those of the original text.
    const QString flat = QString(text).replace(u'\n', u' ');
    qsizetype at = query.isEmpty() ? -1 : flat.indexOf(query, 0, Qt::CaseInsensitive);
    qsizetype from = 0;
    QString out;
    // A match at 20 starts the text at 8, after "…"; a match at 12 or earlier cuts nothing.
    if (at > kLead) {
        from = at - kLead;
        // Steps back one unit to keep a surrogate pair whole.
        if (flat.at(from).isLowSurrogate())
            --from;
        out = QStringLiteral("…");
    }
    while (at >= 0) {
        // Escaped piece by piece after matching, so a query like "amp" cannot match inside an
        // entity.
        out += flat.mid(from, at - from).toHtmlEscaped();
        out += QStringLiteral("<b><font color=\"%1\">%2</font></b>")
                   .arg(color, flat.mid(at, query.size()).toHtmlEscaped());
        from = at + query.size();
        at = flat.indexOf(query, from, Qt::CaseInsensitive);
    }
    return out + flat.mid(from).toHtmlEscaped();
}

QString SearchResultModel::timeText(qint64 ms, const QDateTime &now)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
    if (time.date() == now.date())
        return ScreenTexts::formatTime(time);
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
