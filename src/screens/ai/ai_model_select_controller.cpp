#include "screens/ai/ai_model_select_controller.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "screens/ai/ai_row_model.h"

#include <QPointer>

AIModelSelectController::AIModelSelectController(QList<AIModel> models, AIDatabase db, QObject *parent)
    : QObject(parent)
    , m_models(std::move(models))
    , m_db(std::move(db))
    , m_rows(new AIRowModel({"serviceId", "name", "emoji", "color", "modelText", "count"}, this))
{
    show(QList<int>(m_models.size(), 0));
}

RowListModel *AIModelSelectController::services() const
{
    return m_rows;
}

int AIModelSelectController::count(const QString &serviceId) const
{
    for (const RowListModel::Row &row : m_rows->rows()) {
        if (row.first().toString() == serviceId)
            return row.last().toInt();
    }
    return 0;
}

void AIModelSelectController::show(const QList<int> &counts)
{
    QList<RowListModel::Row> rows;
    for (qsizetype i = 0; i < m_models.size(); ++i) {
        const AIModel &m = m_models.at(i);
        rows.append({m.id, m.name, m.emoji, m.color, m.model, counts.value(i)});
    }
    m_rows->setRows(std::move(rows));
}

void AIModelSelectController::reload()
{
    const int generation = ++m_generation;
    [](QPointer<AIModelSelectController> self, int generation, QList<AIModel> models, AIDatabase db) -> QCoro::Task<> {
        QList<int> counts;
        for (const AIModel &model : models) {
            try {
                counts.append(int((co_await db.loadConversations(model.id)).size()));
            } catch (const std::exception &e) {
                logLine(QStringLiteral("[AI] Could not count the conversations of ") + model.id + QStringLiteral(": ")
                    + errorText(e));
                counts.append(0);
            }
        }
        if (!self || self->m_generation != generation)
            co_return;
        self->show(counts);
        if (!self->m_counted) {
            self->m_counted = true;
            emit self->countedChanged();
        }
    }(QPointer<AIModelSelectController>(this), generation, m_models, m_db);
}
