#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// One line of the shell taken apart like a shell command line: words separated by white space,
// '…' quoting everything literally, "…" quoting with \" \\ \$ \` escapes, and a backslash outside
// quotes taking the next character as it is. The text of send and send-group is the rest of the
// line after the id, exactly as typed (trimmed).
namespace ShellWords {

struct Split
{
    std::optional<QStringList> words; // empty list: a blank line or a "#" comment
    QString error;                    // an unterminated quote
};

Split split(const QString &line);

} // namespace ShellWords
