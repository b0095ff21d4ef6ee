#include "screens/ai/ai_key_editor.h"

#include "core/error_text.h"
#include "core/logging.h"
#include "screens/ai/ai_screen_texts.h"
#include "services/ai/ai_key_store.h"
#include "services/ai/ai_model.h"

#include <QPointer>

AIKeyEditor::AIKeyEditor(const PreferencesStore &prefs, AIKeyStore &keys, QObject *parent)
    : QObject(parent)
    , m_prefs(prefs)
    , m_keys(keys)
{
}

bool AIKeyEditor::begin(const QString &serviceId)
{
    const std::optional<AIModel> model = AIModels::find(m_prefs, serviceId);
    if (!model)
        return false;
    m_serviceId = model->id;
    m_title = AIScreenTexts::keyDialogTitle(*model);
    m_hint = AIScreenTexts::keyHint(model->id);
    emit changed();
    return true;
}

void AIKeyEditor::save(const QString &typed)
{
    if (m_serviceId.isEmpty())
        return;
    [](QPointer<AIKeyEditor> self, AIKeyStore &keys, QString id, QString key) -> QCoro::Task<> {
        QString failure;
        try {
            co_await keys.saveKey(id, key);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[AI] Could not store the key of ") + id + QStringLiteral(": ") + errorText(e));
            failure = QStringLiteral("无法保存 API Key：") + errorText(e);
        }
        if (!self)
            co_return;
        if (failure.isEmpty())
            emit self->saved(id);
        else
            emit self->failed(failure);
    }(QPointer<AIKeyEditor>(this), m_keys, m_serviceId, typed.trimmed());
}
