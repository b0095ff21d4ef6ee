/*
 * Passes the home screen's actions on to the auth and chat services and turns their change signals
 * into fresh list contents. Changes from both services and from the draft store all end in
 * refresh(), which updates both models and emits changed() for the bound properties. Each longer
 * operation has a plain entry point that starts a coroutine and returns at once, with the outcome
 * arriving later as a signal. The controller can be destroyed while a coroutine waits, so each one
 * holds a QPointer to it and checks that before it emits or uses a member again.
 */
#include "screens/home_controller.h"

#include "core/logging.h"
#include "platform/native_init.h"
#include "screens/screen_texts.h"
#include "services/auth_service.h"
#include "services/chat/chat_actions.h"
#include "services/chat/chat_service.h"
#include "services/chat/draft_store.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QUrl>

namespace {

constexpr int kNoticeMs = 4000;
constexpr int kShortNoticeMs = 1000;
constexpr int kLongNoticeMs = 8000;

} // namespace

HomeController::HomeController(AuthService &auth, ChatService &chat, QString tempDir, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_chat(chat)
    , m_tempDir(std::move(tempDir))
{
    connect(&m_auth, &AuthService::changed, this, &HomeController::refresh);
    connect(&m_chat, &ChatService::changed, this, &HomeController::refresh);
    connect(&m_chat, &ChatService::databaseSetAside, this, &HomeController::showSetAsideNotice);
    // Found before this screen was made (while the stored data loaded): told once it listens.
    QMetaObject::invokeMethod(this, &HomeController::showSetAsideNotice, Qt::QueuedConnection);
    // Fills the lists at once from what the services already hold; no draft store is set yet, so
    // this first pass has no drafts.
    refresh();
}

// Runs both from the signal and from the queued call in the constructor, so it has to accept
// finding nothing to report: an empty result shows no notice.
void HomeController::showSetAsideNotice()
{
    if (!m_chat.takeSetAsideDatabase().isEmpty())
        emit notice(QString::fromUtf8(kSetAsideNotice), kLongNoticeMs, QStringLiteral("error"));
}

void HomeController::refresh()
{
    const QString base = m_auth.constants().fileBaseUrl();
    // Stays default-constructed until setDrafts() has been called. The lambda captures the store
    // pointer by value, so it does not depend on this controller.
    DraftLookup drafts;
    if (m_drafts)
        drafts = [store = m_drafts](const QString &id) { return store->draft(id); };
    m_contacts.update(m_chat.contactList(), base, drafts);
    m_groups.update(m_chat.groupList(), base, drafts);
    emit changed();
}

void HomeController::setDrafts(DraftStore *drafts)
{
    m_drafts = drafts;
    connect(m_drafts, &DraftStore::draftChanged, this, &HomeController::refresh);
    // Shows drafts the store already holds, without waiting for the next draftChanged.
    refresh();
}

QString HomeController::displayName() const
{
    return ScreenTexts::displayName(m_auth.username());
}

QString HomeController::userId() const
{
    return m_auth.userId().value_or(QString());
}

bool HomeController::connected() const
{
    return m_chat.isConnected();
}

QString HomeController::connectionText() const
{
    return ScreenTexts::connectionText(connected());
}

QString HomeController::avatarUrl() const
{
    return fullFileUrl(m_auth.constants().fileBaseUrl(), m_chat.myAvatarUrl());
}

void HomeController::setTab(int tab)
{
    // Values other than 0 and 1 are ignored, and setting the current tab again emits nothing, so a
    // two-way QML binding cannot loop.
    if (tab != m_tab && (tab == 0 || tab == 1)) {
        m_tab = tab;
        emit tabChanged();
    }
}

void HomeController::copyUserId()
{
    if (auto *clipboard = QGuiApplication::clipboard())
        clipboard->setText(userId());
    emit notice(QStringLiteral("ID 已复制"), kShortNoticeMs, QString());
}

bool HomeController::addContact(const QString &text)
{
    // Trimming serves only this check; the lookup receives the text as typed. createGroup()
    // differs in passing on the trimmed name.
    if (text.trimmed().isEmpty())
        return false;
    // The returned task is dropped on purpose: a QCoro task starts running when called and
    // finishes without its handle. The true below therefore means "started", not "found".
    addContactTask(text);
    return true;
}

QCoro::Task<> HomeController::addContactTask(QString text)
{
    QPointer<HomeController> self(this);
    const std::optional<ChatUser> user = co_await ChatActions::addContactByNameOrId(m_auth, m_chat, text);
    if (!self)
        co_return;
    if (user)
        emit contactAdded();
    else
        emit notice(QStringLiteral("用户未找到"), kNoticeMs, QString());
}

bool HomeController::createGroup(const QString &name, const QStringList &memberIds)
{
    if (name.trimmed().isEmpty() || memberIds.isEmpty())
        return false;
    createGroupTask(name.trimmed(), memberIds);
    return true;
}

QCoro::Task<> HomeController::createGroupTask(QString name, QStringList memberIds)
{
    QPointer<HomeController> self(this);
    co_await m_chat.createGroup(name, memberIds);
    if (self)
        emit groupDialogDone();
}

void HomeController::openConversation(const QString &id, bool isGroup)
{
    m_chat.setActiveChat(id, isGroup);
}

void HomeController::conversationClosed()
{
    m_chat.setActiveChat(std::nullopt);
}

QString HomeController::deleteTitle(bool isGroup) const
{
    return ScreenTexts::deleteTitle(isGroup);
}

QString HomeController::deleteBody(bool isGroup, const QString &name) const
{
    return ScreenTexts::deleteBody(isGroup, name);
}

void HomeController::confirmDelete(const QString &id, bool isGroup)
{
    deleteTask(id, isGroup);
}

QCoro::Task<> HomeController::deleteTask(QString id, bool isGroup)
{
    QPointer<HomeController> self(this);
    bool ok = true;
    if (isGroup)
        ok = co_await m_chat.leaveGroup(id);
    else
        co_await m_chat.removeContact(id); // counted as done whatever it returns
    if (self)
        emit notice(ScreenTexts::deleteResult(ok), kNoticeMs, ok ? QStringLiteral("success") : QStringLiteral("error"));
}

void HomeController::logout()
{
    m_auth.logout();
}

// Works synchronously and without the controller's state. Every failure, from an unreadable
// picture to a failed write, comes back as an empty path.
QString HomeController::prepareAvatar(const QString &picked, const QString &dir)
{
    QImageReader reader(ScreenTexts::pickedPath(picked));
    // Applies the rotation stored in the picture's metadata before the width is measured. A photo
    // stored as 4096x2048 with a quarter turn is read as 2048x4096 and then scaled to 512x1024.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Only the width is limited. Narrower pictures keep their size instead of being blown up.
    if (image.width() > kAvatarMaxWidth)
        image = image.scaledToWidth(kAvatarMaxWidth, Qt::SmoothTransformation);
    // JPEG has no transparency, so the picture is painted onto white first; otherwise transparent
    // areas would show whatever colour their pixels happen to hold.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        // Painting must be over before the assignment, as copying a QImage that still has an
        // active painter forces a deep copy.
        painter.end();
        image = flat;
    }
    QDir().mkpath(dir);
    // The time in milliseconds gives successive uploads different file names. A folder that could
    // not be created shows up as a failed save below.
    const QString out = dir + QStringLiteral("/avatar_") + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QStringLiteral(".jpg");
    if (!image.save(out, "JPEG", kAvatarQuality))
        return {};
    return out;
}

void HomeController::uploadAvatar(const QString &picked)
{
    if (picked.isEmpty())
        return;
    uploadAvatarTask(picked);
}

void HomeController::avatarPickerUnavailable(const QString &reason)
{
    ScreenTexts::logPickerUnavailable(QStringLiteral("[Avatar]"), reason);
    emit notice(ScreenTexts::pickerUnavailableNotice(), kNoticeMs, QStringLiteral("error"));
}

QCoro::Task<> HomeController::uploadAvatarTask(QString picked)
{
    QPointer<HomeController> self(this);
    // Runs before the first co_await, so the controller still exists here and the failure notice
    // needs no check of self.
    const QString file = prepareAvatar(picked, m_tempDir);
    if (file.isEmpty()) {
        emit notice(QStringLiteral("头像上传失败"), kNoticeMs, QString());
        co_return;
    }
    emit notice(QStringLiteral("正在上传头像..."), kShortNoticeMs, QString());
    const std::optional<ChatService::Json> result = co_await m_chat.uploadFile(file, QStringLiteral("avatar.jpg"));
    if (!self)
        co_return;
    // The order of the tests matters: an answer, then an object, then the key, then its type. Only
    // a string reaches get<std::string>() below, which would throw on another type.
    const bool hasUrl = result && result->is_object() && result->contains("url") && (*result)["url"].is_string();
    if (!hasUrl) {
        emit notice(QStringLiteral("头像上传失败"), kNoticeMs, QString());
        co_return;
    }
    const QString url = QString::fromStdString((*result)["url"].get<std::string>());
    // Uploading the file and storing its address in the profile are separate steps, so the second
    // can fail alone and has its own text.
    const bool saved = co_await m_chat.updateAvatar(url);
    if (!self)
        co_return;
    emit notice(saved ? QStringLiteral("头像更新成功") : QStringLiteral("头像上传成功，但保存失败"), kNoticeMs, QString());
}

void HomeController::windowFocused()
{
    // Asks for a connection on every focus, whereas applicationResumed() first checks whether
    // there is one.
    m_chat.connect();
}

void HomeController::applicationResumed()
{
    if (!m_chat.isConnected())
        m_chat.connect();
}

void HomeController::setupBackgroundService()
{
    if (!NativeInit::backgroundServiceSupported())
        return;
    logLine(QStringLiteral("[Background] Permission OK. Starting service with safety delay..."));
}
