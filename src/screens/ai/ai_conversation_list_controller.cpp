/*
 * Presents one service's stored conversations as rows and reads them again after a delete. Both
 * reload() and remove() go through load(), which waits for a first step, queries the database and
 * replaces the rows. A generation number lets the latest call win when several overlap.
 */
#include "screens/ai/ai_conversation_list_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "screens/ai/ai_row_model.h"
#include "screens/ai/ai_screen_texts.h"

#include <QPointer>

namespace {

// A step that does no work, so that reload() can share load() with remove().
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

AIConversationListController::AIConversationListController(AIModel model, AIDatabase db, QObject *parent)
    : QObject(parent)
    , m_model(std::move(model))
    , m_db(std::move(db))
    , m_rows(new AIRowModel({"conversationId", "title", "date"}, this))
{
    connect(m_rows, &RowListModel::countChanged, this, &AIConversationListController::changed);
}

QVariantMap AIConversationListController::service() const
{
    return AIScreenTexts::service(m_model);
}

QString AIConversationListController::title() const
{
    return AIScreenTexts::listTitle(m_model);
}

RowListModel *AIConversationListController::conversations() const
{
    return m_rows;
}

bool AIConversationListController::empty() const
{
    return m_loaded && m_rows->rowCount() == 0;
}

void AIConversationListController::reload()
{
    load(nothing());
}

void AIConversationListController::remove(const QString &conversationId)
{
    load(m_db.deleteConversation(conversationId));
}

// Runs the step before (a delete), then loads the list again; a failure of either is shown.
QCoro::Task<> AIConversationListController::load(QCoro::Task<> before)
{
    // Taken before the first wait, after which the controller may be gone; the database and model
    // id are copied to locals for the same reason.
    const QPointer<AIConversationListController> self(this);
    const int generation = ++m_generation;
    AIDatabase db = m_db;
    const QString modelId = m_model.id;
    QList<AIConversation> stored;
    QString failure;
    try {
        co_await std::move(before);
        stored = co_await db.loadConversations(modelId);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[AI] Could not load the conversations of ") + modelId + QStringLiteral(": ")
            + errorText(e));
        failure = QStringLiteral("无法读取 AI 对话：") + errorText(e);
    }
    // If reload() is run 1 and remove() run 2, run 1 finds the member at 2 and stops, leaving the
    // rows to run 2.
    if (!self || self->m_generation != generation)
        co_return;
    if (!failure.isEmpty()) {
        emit self->notice(failure);
        co_return;
    }
    QList<RowListModel::Row> rows;
    for (const AIConversation &c : stored)
        rows.append({c.id, c.title, AIScreenTexts::conversationDate(c.createdAt)});
    self->m_rows->setRows(std::move(rows));
    self->m_loaded = true;
    // A first load that finds nothing leaves the row count at 0, yet empty() turns true, so the
    // signal is needed here.
    emit self->changed();
}
