/*
 * Splits one line in a single pass: split() moves a shared position along, skipSpace() takes it to
 * the next word and readWord() past that word. On an unterminated quote the error is set and words
 * stays unset, which a caller can tell from the empty list of a blank line.
 */
#include "shell_words.h"

namespace ShellWords {

namespace {

// Reads one word starting at pos (which is not white space); pos ends just after it.
// False for an unterminated quote.
bool readWord(const QString &line, qsizetype &pos, QString &word)
{
    const qsizetype n = line.size();
    // Quoted and bare pieces add to the same word until white space outside quotes: a'b c'd gives
    // "ab cd", and '' alone gives an empty word that still counts.
    while (pos < n && !line.at(pos).isSpace()) {
        const QChar c = line.at(pos);
        if (c == u'\'') {
            const qsizetype close = line.indexOf(u'\'', pos + 1);
            if (close < 0)
                return false;
            word += line.mid(pos + 1, close - pos - 1);
            pos = close + 1;
        } else if (c == u'"') {
            ++pos;
            for (;;) {
                if (pos >= n)
                    return false;
                const QChar d = line.at(pos);
                if (d == u'"') {
                    ++pos;
                    break;
                }
                // Before other characters the backslash stays: "a\n" keeps both the backslash and
                // the n.
                if (d == u'\\' && pos + 1 < n && QStringView(u"\"\\$`").contains(line.at(pos + 1))) {
                    word += line.at(pos + 1);
                    pos += 2;
                    continue;
                }
                word += d;
                ++pos;
            }
        } else if (c == u'\\' && pos + 1 < n) {
            word += line.at(pos + 1);
            pos += 2;
        } else {
            // A backslash that ends the line also lands here and is kept.
            word += c;
            ++pos;
        }
    }
    return true;
}

void skipSpace(const QString &line, qsizetype &pos)
{
    while (pos < line.size() && line.at(pos).isSpace())
        ++pos;
}

bool takesTextRest(const QString &command)
{
    return command == QLatin1String("send") || command == QLatin1String("send-group");
}

} // namespace

Split split(const QString &line)
{
    Split result;
    QStringList words;
    qsizetype pos = 0;
    skipSpace(line, pos);
    // Only a # that starts the line makes a comment; after a word it is ordinary text.
    if (pos < line.size() && line.at(pos) == u'#') {
        result.words = words;
        return result;
    }
    while (pos < line.size()) {
        QString word;
        if (!readWord(line, pos, word)) {
            result.error = QStringLiteral("unterminated quote");
            return result;
        }
        words.append(word);
        skipSpace(line, pos);
        // send ID TEXT…: after the id, the rest of the line is the text as typed.
        if (words.size() == 2 && takesTextRest(words.first()) && !words.at(1).startsWith(u'-')) {
            // Quotes and backslashes are not interpreted here: send 42 "hi" yields a third word
            // with its quotes. With nothing after the id no third word is added. A second word
            // starting with '-' never gets here, so such a line is split in full.
            if (pos < line.size())
                words.append(line.mid(pos).trimmed());
            break;
        }
    }
    result.words = words;
    return result;
}

} // namespace ShellWords
