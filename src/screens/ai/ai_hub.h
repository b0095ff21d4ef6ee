#pragma once

#include "services/ai/ai_client.h"
#include "services/ai/ai_database.h"
#include "services/ai/ai_key_store.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AIChatDetailController;
class AIConversationListController;
class AIKeyEditor;
class AIModelSelectController;
class Clock;
class PreferencesStore;
class SecureStore;
class TimerSource;

// What the AI screens share: the conversation database of the profile, its key store and the
// client that talks to the services. The application root makes one; each screen asks it for
// its controller. The services' table is read from the profile's settings whenever a
// controller is made.
class AIHub : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("screens/ai/ai_chat_detail_controller.h")
    Q_MOC_INCLUDE("screens/ai/ai_conversation_list_controller.h")
    Q_MOC_INCLUDE("screens/ai/ai_key_editor.h")
    Q_MOC_INCLUDE("screens/ai/ai_model_select_controller.h")
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")

public:
    struct Parts
    {
        PreferencesStore &prefs;
        SecureStore &secure;
        QString documentsDir;          // where "ai_chat.db" lives
        const Clock *clock = nullptr;  // null: the system clock
        TimerSource *timers = nullptr; // null: Qt timers
    };

    // The system's clock and timers, for a hub given none.
    struct OwnTime;

    explicit AIHub(Parts parts, QObject *parent = nullptr);
    ~AIHub() override;

    // Each controller lives as long as its owner; the ones for a service are null when the id
    // names none.
    Q_INVOKABLE AIModelSelectController *createSelectController(QObject *owner);
    Q_INVOKABLE AIConversationListController *createListController(const QString &serviceId, QObject *owner);
    // conversationId: a stored conversation of the service, or empty for a new one.
    Q_INVOKABLE AIChatDetailController *createChatController(const QString &serviceId, const QString &conversationId,
                                                             QObject *owner);
    Q_INVOKABLE AIKeyEditor *createKeyEditor(QObject *owner);

private:
    PreferencesStore &m_prefs;
    std::unique_ptr<OwnTime> m_ownTime;
    const Clock &m_clock;
    AIKeyStore m_keys;
    AIClient m_client;
    AIDatabase m_db;
};
