/*
 * Turns one AIChat into what a conversation screen can bind to and call. The chat's changed signal
 * drives refresh(), which rebuilds the message rows, while open() and send() start coroutines that
 * turn the chat's results into signals for the screen. Those coroutines can outlive the
 * controller, so they hold it by QPointer and check it after waiting.
 */
#include "screens/ai/ai_chat_detail_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "screens/ai/ai_markdown.h"
#include "screens/ai/ai_row_model.h"
#include "screens/ai/ai_screen_texts.h"
#include "services/ai/ai_chat.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

AIChatDetailController::AIChatDetailController(AIChat *chat, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_rows(new AIRowModel({"messageId", "isUser", "content", "richText"}, this))
{
    // As a child, the chat is destroyed together with the controller.
    m_chat->setParent(this);
    connect(m_chat, &AIChat::changed, this, &AIChatDetailController::refresh);
    connect(m_chat, &AIChat::sendStarted, this, [this] {
        emit sendStarted();
        emit scrollRequested();
    });
}

AIChatDetailController::~AIChatDetailController() = default;

QVariantMap AIChatDetailController::service() const
{
    return AIScreenTexts::service(m_chat->model());
}

QString AIChatDetailController::title() const
{
    return AIScreenTexts::chatTitle(m_chat->model());
}

QString AIChatDetailController::conversationId() const
{
    return m_chat->conversationId();
}

RowListModel *AIChatDetailController::messages() const
{
    return m_rows;
}

bool AIChatDetailController::loading() const
{
    return m_chat->isLoading();
}

// Rebuilds all the rows from the chat. A reply's Markdown is converted once and then found by
// message id, which relies on the content under an id staying the same.
void AIChatDetailController::refresh()
{
    QList<RowListModel::Row> rows;
    for (const AIMessage &m : m_chat->messages()) {
        const bool isUser = m.role == u"user";
        QString rich;
        if (!isUser) {
            auto it = m_richText.find(m.id);
            if (it == m_richText.end())
                it = m_richText.insert(m.id, AIMarkdown::toRichText(m.content));
            rich = *it;
        }
        rows.append({m.id, isUser, m.content, rich});
    }
    m_rows->setRows(std::move(rows));
    emit changed();
}

void AIChatDetailController::open()
{
    // The pointers are parameters, not captures: parameters are copied into the coroutine's frame,
    // while the lambda object and its captures are gone once this statement ends, possibly before
    // the load has finished.
    [](QPointer<AIChatDetailController> self, QPointer<AIChat> chat) -> QCoro::Task<> {
        try {
            co_await chat->load();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[AI] Could not load the conversation: ") + errorText(e));
            if (self)
                emit self->notice(QStringLiteral("无法读取 AI 对话：") + errorText(e));
            co_return;
        }
        if (self)
            emit self->scrollRequested();
    }(QPointer<AIChatDetailController>(this), QPointer<AIChat>(m_chat));
}

void AIChatDetailController::send(const QString &typed)
{
    // The chat's send() is called to make this argument, before the body runs; holding its task in
    // the frame keeps it until the result arrives.
    [](QPointer<AIChatDetailController> self, QCoro::Task<AIChat::SendResult> sending) -> QCoro::Task<> {
        const AIChat::SendResult result = co_await std::move(sending);
        if (!self)
            co_return; // the screen closed: the reply (if any) is stored all the same
        switch (result.outcome) {
        case AIChat::Outcome::Ignored:
            break;
        case AIChat::Outcome::NeedsKey:
            emit self->keyNeeded();
            break;
        case AIChat::Outcome::Failed:
            emit self->failed(result.text, result.keyRefused);
            break;
        case AIChat::Outcome::Replied:
            emit self->scrollRequested();
            break;
        }
    }(QPointer<AIChatDetailController>(this), m_chat->send(typed));
}

void AIChatDetailController::copyMessage(int row) const
{
    const QVariant content = m_rows->get(row, QStringLiteral("content"));
    if (content.isValid())
        QGuiApplication::clipboard()->setText(content.toString());
}

bool AIChatDetailController::openLink(const QString &url) const
{
    const QUrl link(url);
    const QString scheme = link.scheme().toLower();
    // A file link, or a relative one, whose scheme is empty, stops here with false.
    if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
        return false;
    return QDesktopServices::openUrl(link);
}

bool AIChatDetailController::sendsOnKey(int key, int modifiers, bool composing)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Only the Control bit is tested, so Ctrl+Shift+Enter sends too.
    return enter && (modifiers & Qt::ControlModifier) && !composing;
}
