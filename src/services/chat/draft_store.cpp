/*
 * Holds one user's drafts in a map and writes the whole map as a single JSON text some time after
 * a change. setDraft and dropRemoved call followUser first, so a change lands in the map of the
 * user signed in now. Both timers end in flush, which does nothing without an unsaved change and a
 * user.
 */
#include "services/chat/draft_store.h"

#include "core/clock.h"
#include "core/logging.h"
#include "platform/preferences.h"
#include "platform/store_error.h"
#include "services/chat/chat_service.h"

#include <nlohmann/json.hpp>

DraftStore::DraftStore(ChatService &chat, PreferencesStore &prefs, TimerSource &timers, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_prefs(prefs)
    , m_quiet(timers.create())
    , m_limit(timers.create())
{
    m_quiet->setCallback([this] { flush(); });
    m_limit->setCallback([this] { flush(); });
    connect(&m_chat, &ChatService::changed, this, &DraftStore::followUser);
    connect(&m_chat, &ChatService::contactsChanged, this, &DraftStore::dropRemoved);
    connect(&m_chat, &ChatService::groupsChanged, this, &DraftStore::dropRemoved);
    connect(&m_chat, &ChatService::localDataLoaded, this, &DraftStore::dropRemoved);
    // A user may be signed in already, so the drafts are loaded without waiting for a signal.
    followUser();
}

DraftStore::~DraftStore()
{
    flush();
}

QString DraftStore::preferencesKey(const QString &userId)
{
    return QStringLiteral("drafts/") + userId;
}

QString DraftStore::draft(const QString &conversationId) const
{
    return m_drafts.value(conversationId);
}

void DraftStore::setDraft(const QString &conversationId, const QString &text)
{
    followUser();
    // Text equal to the held draft ends here, as does empty text where no draft exists: no save,
    // no signal.
    if (!m_userId || conversationId.isEmpty() || m_drafts.value(conversationId) == text)
        return;
    if (text.isEmpty())
        m_drafts.remove(conversationId);
    else
        m_drafts.insert(conversationId, text);
    scheduleSave();
    emit draftChanged(conversationId);
}

void DraftStore::scheduleSave()
{
    m_dirty = true;
    // With a change every 500 ms the 600 ms timer is put off each time; the other, started once at
    // the first change, still fires at 3000 ms.
    m_quiet->start(kSaveDelayMs);
    if (!m_limit->isActive())
        m_limit->start(kMaxSaveDelayMs);
}

void DraftStore::flush()
{
    m_quiet->stop();
    m_limit->stop();
    if (!m_dirty || !m_userId)
        return;
    m_dirty = false;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (auto it = m_drafts.cbegin(); it != m_drafts.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    try {
        if (m_drafts.isEmpty())
            m_prefs.remove(preferencesKey(*m_userId));
        else
            m_prefs.setValue(preferencesKey(*m_userId), QString::fromStdString(object.dump()));
    } catch (const StoreError &e) {
        logLine(QStringLiteral("[Drafts] Save failed: ") + QString::fromStdString(e.what()));
    }
}

void DraftStore::followUser()
{
    const std::optional<QString> user = m_chat.currentUserId();
    if (user == m_userId)
        return;
    // Must come before m_userId changes: flush builds the preferences key from it, and would
    // otherwise write the old drafts under the new user.
    flush();
    m_userId = user;
    m_drafts.clear();
    if (!m_userId)
        return;
    const std::optional<QString> stored = m_prefs.value(preferencesKey(*m_userId));
    if (!stored)
        return;
    // With exceptions turned off, unreadable text gives a discarded value, which is_object
    // rejects.
    const auto object = nlohmann::json::parse(stored->toStdString(), nullptr, false);
    if (!object.is_object()) {
        logLine(QStringLiteral("[Drafts] Stored drafts are not readable; starting without them"));
        return;
    }
    for (const auto &[id, text] : object.items())
        if (text.is_string() && !text.get_ref<const std::string &>().empty())
            m_drafts.insert(QString::fromStdString(id), QString::fromStdString(text.get<std::string>()));
}

void DraftStore::dropRemoved()
{
    followUser();
    if (!m_chat.isLocalDataLoaded())
        return; // the lists are not whole yet
    // Collected first, since removing from the map would invalidate the iterator of the loop
    // above.
    QStringList gone;
    for (auto it = m_drafts.cbegin(); it != m_drafts.cend(); ++it)
        if (!m_chat.contact(it.key()) && !m_chat.group(it.key()))
            gone.append(it.key());
    for (const QString &id : gone) {
        m_drafts.remove(id);
        emit draftChanged(id);
    }
    if (!gone.isEmpty())
        scheduleSave();
}
