/*
 * Creates the controllers of the AI screens from one shared set of preferences, keys, client,
 * database and clock. A new controller is parented to the given owner, or to the hub when there is
 * none. The list and chat methods return nullptr for a service id that AIModels does not find.
 */
#include "screens/ai/ai_hub.h"

#include "core/clock.h"
#include "screens/ai/ai_chat_detail_controller.h"
#include "screens/ai/ai_conversation_list_controller.h"
#include "screens/ai/ai_key_editor.h"
#include "screens/ai/ai_model_select_controller.h"
#include "services/ai/ai_chat.h"
#include "services/ai/ai_model.h"

struct AIHub::OwnTime
{
    SystemClock clock;
    QtTimerSource timers;
};

namespace {

std::unique_ptr<AIHub::OwnTime> ownTimeFor(const AIHub::Parts &parts)
{
    // One missing part is enough to make both: with a clock given but no timers, the constructor
    // uses the caller's clock and takes only the timers from here.
    return parts.clock && parts.timers ? nullptr : std::make_unique<AIHub::OwnTime>();
}

} // namespace

// Members are initialised in declaration order, so m_ownTime must be declared ahead of m_clock and
// m_client, which read it.
AIHub::AIHub(Parts parts, QObject *parent)
    : QObject(parent)
    , m_prefs(parts.prefs)
    , m_ownTime(ownTimeFor(parts))
    , m_clock(parts.clock ? *parts.clock : m_ownTime->clock)
    , m_keys(parts.secure)
    , m_client(parts.timers ? *parts.timers : m_ownTime->timers)
    , m_db(parts.documentsDir)
{
}

AIHub::~AIHub() = default;

AIModelSelectController *AIHub::createSelectController(QObject *owner)
{
    return new AIModelSelectController(AIModels::all(m_prefs), m_db, owner ? owner : this);
}

AIConversationListController *AIHub::createListController(const QString &serviceId, QObject *owner)
{
    const std::optional<AIModel> model = AIModels::find(m_prefs, serviceId);
    if (!model)
        return nullptr;
    return new AIConversationListController(*model, m_db, owner ? owner : this);
}

AIChatDetailController *AIHub::createChatController(const QString &serviceId, const QString &conversationId,
                                                    QObject *owner)
{
    const std::optional<AIModel> model = AIModels::find(m_prefs, serviceId);
    if (!model)
        return nullptr;
    std::optional<AIConversation> conversation;
    // Only the two ids are filled in; an empty conversationId passes no conversation to the chat.
    if (!conversationId.isEmpty())
        conversation = AIConversation{.id = conversationId, .modelId = serviceId, .title = {}, .createdAt = {}};
    auto *chat = new AIChat(*model, std::move(conversation), m_db, m_keys, m_client, m_clock);
    return new AIChatDetailController(chat, owner ? owner : this);
}

AIKeyEditor *AIHub::createKeyEditor(QObject *owner)
{
    return new AIKeyEditor(m_prefs, m_keys, owner ? owner : this);
}
