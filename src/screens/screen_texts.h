#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The texts the screens' rules produce, kept apart from any view so that they are checked
// without pixels.
namespace ScreenTexts {

// The avatar fallback: the first character of the name in upper case, "?" for an empty name.
QString avatarInitial(const QString &name);

// A contact tile's second line: the last message preview, else "在线" / "离线".
QString contactSubtitle(const std::optional<QString> &lastPreview, bool online);
// A group tile's second line: the last message preview, else "<n>位成员".
QString groupSubtitle(const std::optional<QString> &lastPreview, int memberCount);
QString memberCount(int count);

// The own name in the home header ("用户" when there is none).
QString displayName(const std::optional<QString> &username);
// The connection word of the home header.
QString connectionText(bool connected);

// Delete confirmation of a contact or a group.
QString deleteTitle(bool isGroup);
QString deleteBody(bool isGroup, const QString &name);
QString deleteResult(bool ok);

// A file or folder dialog that cannot be made (its modules are missing): the notice, and the log
// line with its tag ("[Avatar]", "[Download]"...).
QString pickerUnavailableNotice();
void logPickerUnavailable(const QString &tag, const QString &reason);
// A picker's answer as a local path: a file URL becomes its path, a path stays as it is.
QString pickedPath(const QString &picked);

// The conversation header's status line, in order of precedence: typing, the group's size,
// the contact's presence.
struct StatusLine
{
    QString text;
    bool typing = false;    // drawn in green
    bool onlineDot = false; // a contact that is online
};
StatusLine statusLine(bool typing, bool isGroup, int memberCount, bool online);

// The label above a group message that starts a run: the sender's name, else the first eight
// characters of its id.
QString senderLabel(const QString &from, const std::optional<QString> &username);

// Bubble times: hours and minutes of the local clock, 24-hour, two digits each ("09:05").
QString formatTime(const QDateTime &time);
// "1023 B", "1.0 KB", "1.0 MB".
QString formatFileSize(qint64 bytes);
// A file message's display name: its file name ("file" when absent) without a trailing ".enc".
QString originalName(const std::optional<QString> &fileName);
// A voice bubble's duration: the seconds followed by a double-quote mark (0 when absent).
QString voiceDuration(const std::optional<qint64> &seconds);

} // namespace ScreenTexts
