#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class AIChat;
class AIRowModel;
class RowListModel;

// One conversation with an AI service on screen: the bubbles, the loading flag, and what a send
// comes to for the screen (the input cleared, the key dialog, the failure dialog, the reply). The
// conversation itself (storing, the request) is AIChat's; a reply is stored even after the
// screen closed.
class AIChatDetailController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AIHub")
    Q_MOC_INCLUDE("screens/row_list_model.h")
    Q_PROPERTY(QVariantMap service READ service CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString conversationId READ conversationId CONSTANT)
    // Roles: messageId, isUser, content (as stored), richText (a reply as drawn; empty for the
    // user's messages).
    Q_PROPERTY(RowListModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    // Takes ownership of the chat.
    explicit AIChatDetailController(AIChat *chat, QObject *parent = nullptr);
    ~AIChatDetailController() override;

    QVariantMap service() const;
    QString title() const;
    QString conversationId() const;
    RowListModel *messages() const;
    bool loading() const;

    // Loads the stored messages of the conversation it was opened with.
    Q_INVOKABLE void open();
    // Sends the typed text (ignored when empty or while a reply is awaited).
    Q_INVOKABLE void send(const QString &typed);
    // Puts a message's stored text on the clipboard (a reply's Markdown, not its drawing).
    Q_INVOKABLE void copyMessage(int row) const;
    // Opens a link of a reply in the browser (http, https and mailto only).
    Q_INVOKABLE bool openLink(const QString &url) const;
    // Whether a key press in the input field sends: Ctrl+Enter does, unless an input method is
    // composing; Enter alone inserts a line break.
    Q_INVOKABLE static bool sendsOnKey(int key, int modifiers, bool composing);

signals:
    void changed();
    // The user message is in the list and the request goes out: clear the input.
    void sendStarted();
    // No key (or an empty one) is stored: the key dialog; the typed text stays.
    void keyNeeded();
    // The failure dialog; keyRefused offers to replace the key.
    void failed(const QString &text, bool keyRefused);
    // The list should scroll to its end (after loading, the user message, the reply).
    void scrollRequested();
    void notice(const QString &text);

private:
    void refresh();

    AIChat *m_chat;
    AIRowModel *m_rows;
    mutable QHash<QString, QString> m_richText; // by message id
};
