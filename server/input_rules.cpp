/*
 * Stateless checks for client input, made on code points where characters are counted or
 * classified and on UTF-16 units where a length limit applies.
 */
#include "input_rules.h"

#include <QList>

namespace InputRules {

qsizetype characterCount(const QString &text)
{
    // A character outside the basic plane takes two QChars but counts as one here.
    return text.toUcs4().size();
}

bool isPrintable(const QString &text)
{
    for (char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate)
            return false;
    }
    return true;
}

bool isValidUsername(const QString &name)
{
    const QList<uint> chars = name.toUcs4();
    if (chars.isEmpty() || chars.size() > 32 || !isPrintable(name))
        return false;
    for (char32_t c : chars) {
        // Format characters such as the zero-width joiner are invisible and could make two
        // different names look alike.
        if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Format)
            return false;
    }
    return true;
}

bool isBase64(const QString &text, qsizetype maxLength)
{
    // Checked first, so an overlong text is refused without being scanned.
    if (text.size() > maxLength)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '+' || u == '/' || u == '=';
        if (!ok)
            return false;
    }
    return true;
}

bool isServerPath(const QString &text, qsizetype maxLength)
{
    // ".." is refused anywhere, so "/a..b" fails as well as "/a/../b".
    if (!text.startsWith(u'/') || text.size() > maxLength || text.contains(QStringLiteral("..")))
        return false;
    for (QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return isPrintable(text);
}

} // namespace InputRules
