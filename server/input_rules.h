#pragma once

#include <QString>

// Checks applied to names and texts that clients send.
namespace InputRules {
// 1 to 32 characters, none of them white space or a control character.
bool isValidUsername(const QString &name);
// Number of characters (code points), surrogate pairs counted once.
qsizetype characterCount(const QString &text);
// No control character, no line or paragraph separator.
bool isPrintable(const QString &text);
// Standard Base64 text of at most maxLength characters (empty allowed).
bool isBase64(const QString &text, qsizetype maxLength);
// A server path: begins with "/", no white space, no control characters, no "..".
bool isServerPath(const QString &text, qsizetype maxLength);
} // namespace InputRules
