/*
 * Cuts UTF-8 text into tokens of one code point and offers this to FTS5. registerOn fetches the
 * connection's fts5_api and registers the three callbacks; FTS5 then calls tokenizeFor, which
 * passes its text to tokenize. There each code point is decoded, folded and encoded again, and is
 * reported with its byte range in the original text. A non-zero result from FTS5's own callback
 * stops the walk and goes back to FTS5 unchanged.
 */
#include "services/storage/char_tokenizer.h"

#include "services/storage/database_error.h"

#include <QChar>
#include <QString>

#include <sqlite3.h>

namespace {

// The code point starting at text[at] and the length of its UTF-8 form; a byte that starts no
// valid form is returned as it is (length 1, 0x80 or more), so that every byte is covered.
char32_t decode(std::string_view text, size_t at, int &length)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    if (extra == 0 || at + size_t(extra) >= text.size())
        return lead;
    // The mask keeps the lead byte's payload bits. For E4 BD A0, extra is 2 and the mask 0x0f,
    // leaving 4; adding 0x3d and then 0x20, six bits at a time, gives U+4F60.
    char32_t cp = lead & (0x3f >> extra);
    for (int i = 1; i <= extra; ++i) {
        // length is still 1 here, so the caller skips only the lead byte and decodes again from
        // the next one.
        if ((byte(at + i) & 0xc0) != 0x80)
            return lead;
        cp = (cp << 6) | (byte(at + i) & 0x3f);
    }
    length = 1 + extra;
    return cp;
}

int encode(char32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xc0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3f));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xe0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3f));
        out[2] = char(0x80 | (cp & 0x3f));
        return 3;
    }
    out[0] = char(0xf0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3f));
    out[2] = char(0x80 | ((cp >> 6) & 0x3f));
    out[3] = char(0x80 | (cp & 0x3f));
    return 4;
}

char32_t folded(char32_t cp)
{
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    return QChar::toCaseFolded(cp);
}

// FTS5's side: the tokenizer has no state of its own.
int create(void *, const char **, int, Fts5Tokenizer **out)
{
    // FTS5 only hands this pointer back to destroy and tokenizeFor, which do not read it, so one
    // static address serves every instance and nothing has to be freed.
    static int instance;
    *out = reinterpret_cast<Fts5Tokenizer *>(&instance);
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer *) {}

int tokenizeFor(Fts5Tokenizer *, void *context, int, const char *text, int length,
    int (*token)(void *, int, const char *, int, int, int))
{
    return CharTokenizer::tokenize(std::string_view(text, size_t(length)),
        [&](std::string_view t, int start, int end) {
            // The flags are 0, so each token takes a position of its own, which lets neighbouring
            // characters match as a phrase.
            return token(context, 0, t.data(), int(t.size()), start, end);
        });
}

} // namespace

int CharTokenizer::tokenize(std::string_view text,
    const std::function<int(std::string_view token, int start, int end)> &onToken)
{
    if (text.empty())
        return 0;
    // The mark is below 0x80 and so is a single byte in UTF-8; looking at the first byte is
    // enough. The key is passed on without folding.
    if (static_cast<unsigned char>(text[0]) == keyMark)
        return onToken(text, 0, int(text.size()));
    char buffer[4];
    size_t at = 0;
    while (at < text.size()) {
        int length = 0;
        const char32_t cp = decode(text, at, length);
        const int start = int(at);
        at += size_t(length);
        int result = 0;
        if (QChar::isSpace(cp)) {
            // For "a", two spaces and "b" the tokens are "a" at 0 to 1, " " at 1 to 3 and "b" at 3
            // to 4.
            while (at < text.size()) {
                int next = 0;
                if (!QChar::isSpace(decode(text, at, next)))
                    break;
                at += size_t(next);
            }
            result = onToken(std::string_view(" ", 1), start, int(at));
        } else if (length == 1 && cp >= 0x80) {
            result = onToken(text.substr(size_t(start), 1), start, int(at)); // not UTF-8: as it is
        } else {
            // Folding can change the length: the three-byte Kelvin sign U+212A becomes "k", while
            // start and end still count the original bytes. The buffer is reused, so the token is
            // valid only during the call.
            result = onToken(std::string_view(buffer, size_t(encode(folded(cp), buffer))), start, int(at));
        }
        if (result != 0)
            return result;
    }
    return 0;
}

// A registration holds for this one connection, so each connection that uses such an index needs
// its own.
void CharTokenizer::registerOn(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        throw DatabaseError(QStringLiteral("fts5: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    // Stepping the statement makes fts5() store its API pointer in api. The type string must match
    // exactly, otherwise api stays null, which is checked below.
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (api == nullptr)
        throw DatabaseError(QStringLiteral("fts5: no fts5_api on this connection"));
    static fts5_tokenizer tokenizer{&create, &destroy, &tokenizeFor};
    if (api->xCreateTokenizer(api, name, nullptr, &tokenizer, nullptr) != SQLITE_OK)
        throw DatabaseError(QStringLiteral("fts5: cannot register %1: %2")
                                .arg(QString::fromUtf8(name), QString::fromUtf8(sqlite3_errmsg(db))));
}
