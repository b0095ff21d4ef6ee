#include "services/net/json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace jsonreader {

namespace {

using Json = nlohmann::ordered_json;

// Deeper texts are left to nlohmann, which reads them without recursion.
constexpr int kMaxDepth = 256;
// Whole numbers of at most this many digits always fit a 64-bit integer.
constexpr int kShortDigits = 18;
// Room made for the members of an object up front (a relay message has 13).
constexpr std::size_t kObjectReserve = 16;
// Most room made up front for a string with escapes.
constexpr std::size_t kEscapedReserve = 4096;

// Bytes of a string taken as they are: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> plainBytes()
{
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x80; ++byte)
        plain[std::size_t(byte)] = byte != '"' && byte != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlain = plainBytes();

// Thrown inside the reader when the text is not one it reads itself.
struct NotMine
{
};

class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_next(text.data())
        , m_end(text.data() + text.size())
    {
    }

    Json document()
    {
        Json value = this->value(0);
        end();
        return value;
    }

    bool flatObject(FlatVisitor &visitor)
    {
        expect('{');
        if (peek() == '}') {
            ++m_next;
            end();
            return true;
        }
        for (;;) {
            if (peek() != '"')
                throw NotMine();
            const std::string key = string();
            expect(':');
            const char first = peek();
            if (first == '{' || first == '[')
                throw NotMine();
            if (first == '"' ? !visitor.text(key, stringView()) : !visitor.member(key, value(1)))
                return false;
            const char c = peek();
            ++m_next;
            if (c == '}')
                break;
            if (c != ',')
                throw NotMine();
        }
        end();
        return true;
    }

private:
    // Only white space may follow the value.
    void end()
    {
        skipSpace();
        if (m_next != m_end)
            throw NotMine();
    }

    void skipSpace()
    {
        while (m_next != m_end && (*m_next == ' ' || *m_next == '\n' || *m_next == '\r' || *m_next == '\t'))
            ++m_next;
    }

    char peek()
    {
        skipSpace();
        if (m_next == m_end)
            throw NotMine();
        return *m_next;
    }

    void expect(char c)
    {
        if (peek() != c)
            throw NotMine();
        ++m_next;
    }

    Json value(int depth)
    {
        if (depth > kMaxDepth)
            throw NotMine();
        switch (peek()) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"':
            return Json(string());
        case 't':
            literal("true");
            return Json(true);
        case 'f':
            literal("false");
            return Json(false);
        case 'n':
            literal("null");
            return Json(nullptr);
        default:
            return number();
        }
    }

    Json object(int depth)
    {
        ++m_next; // '{'
        Json result = Json::object();
        auto &members = result.get_ref<Json::object_t &>();
        if (peek() == '}') {
            ++m_next;
            return result;
        }
        members.reserve(kObjectReserve);
        for (;;) {
            if (peek() != '"')
                throw NotMine();
            std::string key = string();
            expect(':');
            Json member = value(depth + 1);
            // A repeated key keeps its first place and takes the last value, as nlohmann does.
            const auto same = std::find_if(members.begin(), members.end(),
                [&](const auto &entry) { return entry.first == key; });
            if (same == members.end())
                members.Json::object_t::Container::emplace_back(std::move(key), std::move(member));
            else
                same->second = std::move(member);
            const char c = peek();
            ++m_next;
            if (c == '}')
                return result;
            if (c != ',')
                throw NotMine();
        }
    }

    Json array(int depth)
    {
        ++m_next; // '['
        Json result = Json::array();
        auto &elements = result.get_ref<Json::array_t &>();
        if (peek() == ']') {
            ++m_next;
            return result;
        }
        for (;;) {
            elements.push_back(value(depth + 1));
            const char c = peek();
            ++m_next;
            if (c == ']')
                return result;
            if (c != ',')
                throw NotMine();
        }
    }

    void literal(std::string_view word)
    {
        if (std::size_t(m_end - m_next) < word.size() || std::string_view(m_next, word.size()) != word)
            throw NotMine();
        m_next += word.size();
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void digits()
    {
        if (m_next == m_end || !isDigit(*m_next))
            throw NotMine();
        while (m_next != m_end && isDigit(*m_next))
            ++m_next;
    }

    Json number()
    {
        const char *const begin = m_next;
        const bool negative = *m_next == '-';
        if (negative)
            ++m_next;
        if (m_next == m_end || !isDigit(*m_next))
            throw NotMine();
        if (*m_next == '0')
            ++m_next;
        else
            digits();
        const char *const integerEnd = m_next;
        bool whole = true;
        if (m_next != m_end && *m_next == '.') {
            ++m_next;
            digits();
            whole = false;
        }
        if (m_next != m_end && (*m_next == 'e' || *m_next == 'E')) {
            ++m_next;
            if (m_next != m_end && (*m_next == '+' || *m_next == '-'))
                ++m_next;
            digits();
            whole = false;
        }
        const char *const digitsBegin = begin + (negative ? 1 : 0);
        if (!whole || integerEnd - digitsBegin > kShortDigits)
            return Json::parse(begin, m_next); // the same conversion as nlohmann's, by nlohmann
        std::uint64_t magnitude = 0;
        for (const char *c = digitsBegin; c != integerEnd; ++c)
            magnitude = magnitude * 10 + std::uint64_t(*c - '0');
        if (negative)
            return Json(-static_cast<std::int64_t>(magnitude));
        return Json(magnitude);
    }

    // The four hex digits after "\u".
    char32_t codeUnit()
    {
        unsigned unit = 0;
        const char *const end = m_end - m_next < 4 ? m_end : m_next + 4;
        const auto [stop, error] = std::from_chars(m_next, end, unit, 16);
        if (error != std::errc() || stop != m_next + 4)
            throw NotMine();
        m_next += 4;
        return char32_t(unit);
    }

    // Writes the UTF-8 form of cp at `to`; returns the number of bytes (1 to 4).
    static int writeUtf8(char *to, char32_t cp)
    {
        if (cp < 0x80) {
            to[0] = char(cp);
            return 1;
        }
        if (cp < 0x800) {
            to[0] = char(0xC0 | (cp >> 6));
            to[1] = char(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            to[0] = char(0xE0 | (cp >> 12));
            to[1] = char(0x80 | ((cp >> 6) & 0x3F));
            to[2] = char(0x80 | (cp & 0x3F));
            return 3;
        }
        to[0] = char(0xF0 | (cp >> 18));
        to[1] = char(0x80 | ((cp >> 12) & 0x3F));
        to[2] = char(0x80 | ((cp >> 6) & 0x3F));
        to[3] = char(0x80 | (cp & 0x3F));
        return 4;
    }

    // Reads the escape after a backslash and writes what it stands for at `to` (room for 4
    // bytes); returns the number of bytes written.
    int escape(char *to)
    {
        if (m_next == m_end)
            throw NotMine();
        const char c = *m_next++;
        switch (c) {
        case '"':
        case '\\':
        case '/': *to = c; return 1;
        case 'b': *to = '\b'; return 1;
        case 'f': *to = '\f'; return 1;
        case 'n': *to = '\n'; return 1;
        case 'r': *to = '\r'; return 1;
        case 't': *to = '\t'; return 1;
        case 'u': break;
        default: throw NotMine();
        }
        char32_t cp = codeUnit();
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            throw NotMine(); // a low surrogate without its high one
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_end - m_next < 2 || m_next[0] != '\\' || m_next[1] != 'u')
                throw NotMine();
            m_next += 2;
            const char32_t low = codeUnit();
            if (low < 0xDC00 || low > 0xDFFF)
                throw NotMine();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        return writeUtf8(to, cp);
    }

    static bool inRange(const char *c, unsigned char low, unsigned char high)
    {
        const auto byte = static_cast<unsigned char>(*c);
        return byte >= low && byte <= high;
    }

    // Steps over one well-formed multi-byte UTF-8 sequence starting at m_next.
    void multiByte()
    {
        const auto lead = static_cast<unsigned char>(*m_next);
        int continuation = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            throw NotMine();
        }
        if (m_end - m_next <= continuation || !inRange(m_next + 1, low, high))
            throw NotMine();
        for (int i = 2; i <= continuation; ++i)
            if (!inRange(m_next + i, 0x80, 0xBF))
                throw NotMine();
        m_next += continuation + 1;
    }

    // One bit (the high bit of its byte) for each byte of `word` that is special in a string:
    // not printable ASCII, or '"' or '\\' (kPlain, eight bytes at a time). Bits above the lowest
    // may be spurious (borrows), so only the lowest is used: it marks the first special byte.
    static std::uint64_t specialBytes(std::uint64_t word)
    {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        const auto hasZero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        const std::uint64_t below20 = (word - ones * 0x20) & ~word & highs;
        return (word & highs) | below20 | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'));
    }

#ifdef __SSE2__
    static __m128i load16(const char *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); }
    // One bit for each of the sixteen bytes that is special in a string: a quote, a backslash, a
    // control character, or a byte from 0x80 up (a signed compare below 0x20 catches both).
    static unsigned specialMask(__m128i bytes)
    {
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
        return static_cast<unsigned>(_mm_movemask_epi8(special));
    }
#endif

    // skipPlain() writing what it steps over to `out` from `used` on (which it moves along),
    // making room as it goes.
    void copyPlain(std::string &out, std::size_t &used)
    {
        const auto append = [&](const char *from, const char *to) {
            const auto n = std::size_t(to - from);
            if (out.size() - used < n)
                out.resize(std::max(out.size() * 2, used + n));
            std::memcpy(out.data() + used, from, n);
            used += n;
        };
        for (;;) {
#ifdef __SSE2__
            if (m_end - m_next >= 16) {
                // The sixteen bytes are written whole and the count moves only over the plain ones.
                if (out.size() - used < 16)
                    out.resize(std::max(out.size() * 2, used + 16));
                const __m128i bytes = load16(m_next);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out.data() + used), bytes);
                const unsigned mask = specialMask(bytes);
                if (mask == 0) {
                    m_next += 16;
                    used += 16;
                    continue;
                }
                const int plain = std::countr_zero(mask);
                m_next += plain;
                used += std::size_t(plain);
            } else
#endif
            {
                const char *run = m_next;
                while (m_next != m_end && kPlain[static_cast<unsigned char>(*m_next)])
                    ++m_next;
                append(run, m_next);
                if (m_next == m_end)
                    return;
            }
            if (static_cast<unsigned char>(*m_next) < 0x80)
                return;
            const char *sequence = m_next;
            multiByte();
            append(sequence, m_next);
        }
    }

    // Steps over bytes taken as they are: plain ASCII eight at a time, multi-byte UTF-8 sequences
    // checked one by one; stops at a quote, a backslash, a control character or the end.
    void skipPlain()
    {
        for (;;) {
#ifdef __SSE2__
            if (m_end - m_next >= 16) {
                const unsigned mask = specialMask(load16(m_next));
                if (mask == 0) {
                    m_next += 16;
                    continue;
                }
                m_next += std::countr_zero(mask);
            } else
#endif
            if (m_end - m_next >= 8) {
                std::uint64_t word;
                static_assert(std::endian::native == std::endian::little, "byte 0 is the word's lowest");
                std::memcpy(&word, m_next, sizeof word);
                const std::uint64_t special = specialBytes(word);
                if (special == 0) {
                    m_next += 8;
                    continue;
                }
                m_next += std::countr_zero(special) / 8;
            } else {
                while (m_next != m_end && kPlain[static_cast<unsigned char>(*m_next)])
                    ++m_next;
                if (m_next == m_end)
                    return;
            }
            if (static_cast<unsigned char>(*m_next) < 0x80)
                return;
            multiByte();
        }
    }

    // A string as a view: of the text itself when it holds no escape (the common case), else of
    // its unescaped copy, kept until the next call.
    std::string_view stringView()
    {
        const char *const quote = m_next;
        const char *run = ++m_next;
        skipPlain();
        if (m_next != m_end && *m_next == '"')
            return std::string_view(run, std::size_t(m_next++ - run));
        m_next = quote;
        m_unescaped = string();
        return m_unescaped;
    }

    std::string string()
    {
        ++m_next; // '"'
        const char *run = m_next;
        skipPlain();
        if (m_next != m_end && *m_next == '"')
            return std::string(run, m_next++); // no escapes: the common case
        // With escapes the text is written into `out` through a cursor; unescaping only
        // shortens, so room for what is left of the document (within reason) is made once.
        std::string out(std::size_t(m_next - run) + std::min<std::size_t>(std::size_t(m_end - m_next), kEscapedReserve), '\0');
        std::size_t used = std::size_t(m_next - run);
        std::memcpy(out.data(), run, used);
        for (;;) {
            if (m_next == m_end)
                throw NotMine();
            const char c = *m_next++;
            if (c == '"') {
                out.resize(used);
                return out;
            }
            if (c != '\\')
                throw NotMine(); // a control character
            if (out.size() - used < 4)
                out.resize(std::max(out.size() * 2, used + 4));
            used += std::size_t(escape(out.data() + used));
            copyPlain(out, used);
        }
    }

    const char *m_next;
    const char *const m_end;
    std::string m_unescaped; // stringView's copy of an escaped string
};

} // namespace

nlohmann::ordered_json parse(std::string_view text)
{
    try {
        return Reader(text).document();
    } catch (const NotMine &) {
        // nlohmann's own answer: its exception, or the value of a text read here too strictly.
        return Json::parse(text.begin(), text.end());
    }
}

bool visitFlatObject(std::string_view text, FlatVisitor &visitor)
{
    try {
        return Reader(text).flatObject(visitor);
    } catch (const NotMine &) {
        return false;
    } catch (const nlohmann::ordered_json::exception &) {
        return false; // a number nlohmann refuses: parse() gives its error
    }
}

} // namespace jsonreader
