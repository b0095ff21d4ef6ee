#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class ChatService;
class PreferencesStore;
class Timer;
class TimerSource;

// What was typed in each conversation and not sent, kept per signed-in user in the profile's
// preferences (one value "drafts/<user id>", a JSON object from conversation id to text), so that
// it comes back when the conversation is opened again, also after a restart. A change is held in
// memory at once and written a short while later: kSaveDelayMs after the last change, and at the
// latest kMaxSaveDelayMs after the first unsaved one, so that steady typing is written now and
// then, never on every keystroke. A write still pending when the store goes (at quit) is made
// then. The drafts of a contact or group that leaves the lists go with it.
class DraftStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kSaveDelayMs = 600;
    static constexpr qint64 kMaxSaveDelayMs = 3000;

    DraftStore(ChatService &chat, PreferencesStore &prefs, TimerSource &timers, QObject *parent = nullptr);
    ~DraftStore() override;

    // The draft of a conversation of the signed-in user; empty when there is none.
    QString draft(const QString &conversationId) const;
    // An empty text removes the draft. Nothing is kept while no user is signed in.
    void setDraft(const QString &conversationId, const QString &text);
    // Writes the unsaved changes now.
    void flush();
    bool hasUnsavedChanges() const { return m_dirty; }

    static QString preferencesKey(const QString &userId);

signals:
    // A draft was set, changed or removed (also by the removal of its conversation).
    void draftChanged(const QString &conversationId);

private:
    // Loads the drafts of the signed-in user when that user changed (the previous one's
    // unsaved changes are written first).
    void followUser();
    // Drops the drafts of conversations that are no longer contacts or groups.
    void dropRemoved();
    void scheduleSave();

    ChatService &m_chat;
    PreferencesStore &m_prefs;
    std::unique_ptr<Timer> m_quiet; // restarted by each change
    std::unique_ptr<Timer> m_limit; // started by the first unsaved change
    std::optional<QString> m_userId;
    QMap<QString, QString> m_drafts;
    bool m_dirty = false;
};
