#pragma once

#include <functional>
#include <string_view>

struct sqlite3;

// The FTS5 tokenizer "oskel_chars" of the search index: every code point of a text is a token of
// its own, case folded, Chinese and Latin alike, so that a query of one character is the lookup of
// one token and a query of two a phrase of two adjacent tokens. Latin words are not kept whole:
// a word token would find "wo" only at the start of "World" (as a prefix) and never "or" in it,
// while the trigram index finds any stretch of three; one letter at a time keeps the short
// queries finding what a substring search finds, at the cost of long token lists for common
// letters, which a query walks newest first only until it has its results.
//
// Any run of white space is one token " ", so that the characters on either side of it are not
// taken as adjacent. A text whose first character is U+001E (a record separator, which no one
// types) is one token as a whole, the separator kept: the index's conversation keys, told apart
// from every character token.
namespace CharTokenizer {

constexpr const char *name = "oskel_chars";
constexpr char32_t keyMark = 0x1e;

// Registers the tokenizer on the connection through its fts5_api. Throws DatabaseError.
void registerOn(sqlite3 *db);

// The tokens of a UTF-8 text as FTS5 is given them: each token's UTF-8 bytes and the byte range
// of the text it stands for. Returns the first non-zero result of onToken, or 0.
int tokenize(std::string_view text,
    const std::function<int(std::string_view token, int start, int end)> &onToken);

} // namespace CharTokenizer
