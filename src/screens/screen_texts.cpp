/*
 * Builds the short texts the screens show, and cleans up names and paths for them. The functions
 * keep no state, and their results depend on the arguments, apart from the local time zone used by
 * formatTime(). Optional arguments separate absent from empty: a present but empty preview or user
 * name is shown as it is, and the fallback is used just when there is no value.
 */
#include "screens/screen_texts.h"

#include <QUrl>

#include "core/logging.h"

namespace ScreenTexts {

QString avatarInitial(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // A character outside the basic plane, such as an emoji, takes two QChars; taking one would
    // leave half a surrogate pair.
    const int length = (name.at(0).isHighSurrogate() && name.size() > 1) ? 2 : 1;
    return name.left(length).toUpper();
}

QString contactSubtitle(const std::optional<QString> &lastPreview, bool online)
{
    if (lastPreview)
        return *lastPreview;
    return online ? QStringLiteral("在线") : QStringLiteral("离线");
}

QString memberCount(int count)
{
    return QString::number(count) + QStringLiteral("位成员");
}

QString groupSubtitle(const std::optional<QString> &lastPreview, int members)
{
    return lastPreview ? *lastPreview : memberCount(members);
}

QString displayName(const std::optional<QString> &username)
{
    return username ? *username : QStringLiteral("用户");
}

QString connectionText(bool connected)
{
    return connected ? QStringLiteral("在线") : QStringLiteral("连接中...");
}

QString deleteTitle(bool isGroup)
{
    return isGroup ? QStringLiteral("确认退出") : QStringLiteral("确认删除");
}

QString deleteBody(bool isGroup, const QString &name)
{
    return QStringLiteral("确定要") + (isGroup ? QStringLiteral("退出群聊") : QStringLiteral("删除联系人"))
        + QStringLiteral(" \"") + name + QStringLiteral("\" 吗？此操作将永久清除本地聊天记录。");
}

QString deleteResult(bool ok)
{
    return ok ? QStringLiteral("已成功操作") : QStringLiteral("操作失败，请重试");
}

QString pickerUnavailableNotice()
{
    return QStringLiteral("无法打开文件选择器");
}

void logPickerUnavailable(const QString &tag, const QString &reason)
{
    logLine(tag + QStringLiteral(" File picker unavailable: ") + reason);
}

StatusLine statusLine(bool typing, bool isGroup, int members, bool online)
{
    StatusLine line;
    // Set apart from the text, so the dot stays while a contact is typing; a group never has one.
    line.onlineDot = !isGroup && online;
    // Typing wins over both the member count and the online state, in groups too.
    if (typing) {
        line.text = QStringLiteral("正在输入...");
        line.typing = true;
    } else if (isGroup) {
        line.text = memberCount(members);
    } else {
        line.text = online ? QStringLiteral("在线 · E2E加密") : QStringLiteral("离线");
    }
    return line;
}

QString senderLabel(const QString &from, const std::optional<QString> &username)
{
    // Without a user name the first eight characters of the id stand in; a shorter id is shown
    // whole.
    return username ? *username : from.left(8);
}

QString formatTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString formatFileSize(qint64 bytes)
{
    // Units step at 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString originalName(const std::optional<QString> &fileName)
{
    QString name = fileName.value_or(QStringLiteral("file"));
    // Drops the four characters of the ending, so "a.pdf.enc" becomes "a.pdf"; the match is
    // case-sensitive.
    if (name.endsWith(QLatin1String(".enc")))
        name.chop(4);
    return name;
}

QString voiceDuration(const std::optional<qint64> &seconds)
{
    // The quote is the mark for seconds: 7 gives 7", and an absent length gives 0".
    return QString::number(seconds.value_or(0)) + QLatin1Char('"');
}

} // namespace ScreenTexts

QString ScreenTexts::pickedPath(const QString &picked)
{
    const QUrl url(picked);
    return url.isLocalFile() ? url.toLocalFile() : picked;
}
