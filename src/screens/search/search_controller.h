#pragma once

#include "screens/search/search_result_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class AuthService;
class ChatService;
class MessageSearch;

// A search field's logic: across every conversation (the home screen) or within one (the chat
// screen). The query is searched a moment after the last change; the results replace the
// previous ones unless a newer query was typed meanwhile.
class SearchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(SearchResultModel *results READ results CONSTANT)
    Q_PROPERTY(bool noResults READ noResults NOTIFY resultsChanged)

public:
    static constexpr int kDelayMs = 150;

    // inId: the conversation searched (a contact or group id); empty: every conversation.
    SearchController(MessageSearch &search, ChatService &chat, AuthService &auth, QString inId,
                     QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    SearchResultModel *results() { return &m_results; }
    // A query was searched and found nothing.
    bool noResults() const { return m_noResults; }

    // Searches the query now (the delay's end).
    QCoro::Task<> searchNow();

signals:
    void queryChanged();
    void resultsChanged();

private:
    QString nameOf(const QString &id, bool isGroup) const;

    MessageSearch &m_search;
    ChatService &m_chat;
    AuthService &m_auth;
    const QString m_inId;
    QString m_query;
    SearchResultModel m_results;
    QTimer m_delay;
    bool m_noResults = false;
};
