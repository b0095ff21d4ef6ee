#include "frame_scan.h"

#include "json_util.h"

#include <array>
#include <bit>
#include <charconv>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <optional>
#include <vector>

namespace {

constexpr int maxDepth = 256;
// More integer digits than this could make a number no double holds (a parser refuses those).
constexpr size_t maxSafeIntegerDigits = 300;

// Whether a JSON number's text has a value a double holds (the client's parser refuses a number
// that reads as infinite; one that underflows reads as zero and is taken). std::from_chars
// reads as the C locale does, whatever locale the process runs in.
bool finiteNumber(std::string_view number)
{
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc::result_out_of_range)
        return error == std::errc() && end == number.data() + number.size();
    // Out of range: too large or too small. The decimal exponent of the first significant digit
    // tells which (they lie hundreds of powers of ten apart).
    const size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (char c : digits)
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    const size_t point = mantissa.find('.');
    const size_t integerEnd = point == std::string_view::npos ? mantissa.size() : point;
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return true; // zero
    const long long leading = first < integerEnd ? (long long)(integerEnd - first) - 1
                                                 : -(long long)(first - integerEnd);
    return leading + exponent < 0;
}

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

unsigned hex4(std::string_view text)
{
    unsigned unit = 0;
    for (char c : text.substr(0, 4))
        unit = unit * 16 + unsigned(hex(c));
    return unit;
}

void appendUtf8(std::string &out, unsigned code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The text of a string's body (between its quotes) that the scanner has validated.
std::string unescaped(std::string_view body)
{
    std::string out;
    out.reserve(body.size());
    size_t i = 0;
    while (i < body.size()) {
        const size_t slash = body.find('\\', i);
        out.append(body.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i));
        if (slash == std::string_view::npos)
            break;
        const char e = body[slash + 1];
        i = slash + 2;
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned code = hex4(body.substr(i));
            i += 4;
            if (code >= 0xD800 && code <= 0xDBFF) { // validated: a low surrogate follows
                code = 0x10000 + ((code - 0xD800) << 10) + (hex4(body.substr(i + 2)) - 0xDC00);
                i += 6;
            }
            appendUtf8(out, code);
            break;
        }
        default: out += e; // '"', '\\' or '/'
        }
    }
    return out;
}

std::string decoded(std::string_view quoted, bool escaped)
{
    const std::string_view body = quoted.substr(1, quoted.size() - 2);
    return escaped ? unescaped(body) : std::string(body);
}

bool keyIs(std::string_view quoted, bool escaped, std::string_view name)
{
    return escaped ? decoded(quoted, true) == name : quoted.substr(1, quoted.size() - 2) == name;
}

// Bytes that stand for themselves inside a JSON string: not a quote, a backslash or a control.
constexpr std::array<bool, 256> plainInString = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 256; ++c)
        plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

// What a scan in member mode found in the top-level object of a payload.
struct MemberScan
{
    std::string_view name;
    bool isObject = false;
    std::string_view raw; // JSON text of the last member so named; empty when absent
    bool escaped = false;
    bool oddNumber = false; // a number with an exponent or very many digits
};

// One pass over the text: validates JSON (RFC 8259; the text is already valid UTF-8, as it
// comes from a decoded WebSocket text message) and records the top-level members: of a frame
// into a FrameScan, or one member of a payload into a MemberScan.
class Scanner
{
public:
    Scanner(std::string_view text, FrameScan *out) : t(text), out(out) {}
    Scanner(std::string_view text, MemberScan *id) : t(text), id(id) {}

    bool frame()
    {
        bom();
        ws();
        if (!at('{') || !object(1, true))
            return false;
        ws();
        return p == t.size();
    }

    // Any JSON value; a top-level object's member is recorded.
    bool document()
    {
        bom();
        ws();
        id->isObject = at('{');
        if (!(id->isObject ? object(1, true) : value(0)))
            return false;
        ws();
        return p == t.size();
    }

    // The length of the valid JSON value the text starts with.
    size_t valueLength()
    {
        value(0);
        return p;
    }

private:
    bool at(char c) const { return p < t.size() && t[p] == c; }
    // A byte-order mark that opens the text is skipped, as the client's parser skips it.
    void bom()
    {
        if (t.starts_with("\xEF\xBB\xBF"))
            p = 3;
    }
    void ws()
    {
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r'))
            ++p;
    }
    bool unicodeEscape(unsigned *unit)
    {
        if (p + 4 > t.size())
            return false;
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(t[p++]);
            if (h < 0)
                return false;
            *unit = *unit * 16 + unsigned(h);
        }
        return true;
    }
    // At the opening quote; sets *escaped when the string holds any escape.
    bool string(bool *escaped)
    {
        ++p;
        while (p < t.size()) {
            skipPlain(); // the bulk of a text
            if (p >= t.size())
                break;
            const unsigned char c = static_cast<unsigned char>(t[p]);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++p;
                continue;
            }
            *escaped = true;
            if (++p >= t.size())
                return false;
            const char e = t[p++];
            if (e == 'u') {
                unsigned unit = 0;
                if (!unicodeEscape(&unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false; // a low surrogate alone
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    unsigned low = 0;
                    if (p + 2 > t.size() || t[p] != '\\' || t[p + 1] != 'u')
                        return false;
                    p += 2;
                    if (!unicodeEscape(&low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    // Steps over bytes that stand for themselves in a string: sixteen at a time where the text
    // allows, then one lookup a byte.
    void skipPlain()
    {
#ifdef __SSE2__
        while (t.size() - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.data() + p));
            // A byte below 0x20 is one that the unsigned minimum with 0x1f leaves unchanged.
            const __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask != 0) {
                p += size_t(std::countr_zero(mask));
                return;
            }
            p += 16;
        }
#endif
        while (p < t.size() && plainInString[static_cast<unsigned char>(t[p])])
            ++p;
    }

    bool digits()
    {
        const size_t start = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9')
            ++p;
        return p > start;
    }
    bool number()
    {
        const size_t start = p;
        if (at('-'))
            ++p;
        const size_t integerStart = p;
        if (at('0'))
            ++p;
        else if (!digits())
            return false;
        const bool longInteger = p - integerStart > maxSafeIntegerDigits;
        if (at('.')) {
            ++p;
            if (!digits())
                return false;
        }
        const bool exponent = at('e') || at('E');
        if (exponent) {
            ++p;
            if (at('+') || at('-'))
                ++p;
            if (!digits())
                return false;
        }
        // Only such a number can be too large for a double.
        if ((longInteger || exponent) && !finiteNumber(t.substr(start, p - start)))
            return false;
        if (id && (longInteger || exponent))
            id->oddNumber = true;
        return true;
    }
    bool literal(std::string_view word)
    {
        if (t.substr(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }
    bool value(int depth)
    {
        if (p >= t.size())
            return false;
        bool escaped = false;
        switch (t[p]) {
        case '"': return string(&escaped);
        case '{': return object(depth + 1, false);
        case '[': return array(depth + 1);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }
    bool array(int depth)
    {
        if (depth > maxDepth)
            return false;
        ++p;
        ws();
        if (at(']'))
            return ++p, true;
        while (true) {
            ws();
            if (!value(depth))
                return false;
            ws();
            if (at(']'))
                return ++p, true;
            if (!at(','))
                return false;
            ++p;
        }
    }
    void record(std::string_view rawKey, bool keyEscaped, std::string_view raw, bool isString, bool escaped)
    {
        if (id) {
            if (keyIs(rawKey, keyEscaped, id->name)) {
                id->raw = raw;
                id->escaped = escaped;
            }
            return;
        }
        const std::string key = decoded(rawKey, keyEscaped);
        const auto text = [&] { return isString ? decoded(raw, escaped) : std::string(); };
        if (key == "type") {
            out->hasType = isString;
            out->type = text();
            out->rawType = raw;
        } else if (key == "to") {
            out->to = text();
            out->rawTo = raw;
        } else if (key == "group_id") {
            out->groupId = text();
            out->rawGroupId = raw;
        } else if (key == "payload") {
            out->rawPayload = raw;
        }
    }
    bool object(int depth, bool top)
    {
        if (depth > maxDepth)
            return false;
        ++p;
        ws();
        if (at('}'))
            return ++p, true;
        while (true) {
            ws();
            if (!at('"'))
                return false;
            const size_t keyStart = p;
            bool keyEscaped = false;
            if (!string(&keyEscaped))
                return false;
            const std::string_view rawKey = t.substr(keyStart, p - keyStart);
            ws();
            if (!at(':'))
                return false;
            ++p;
            ws();
            const size_t valueStart = p;
            bool valueEscaped = false;
            const bool isString = at('"');
            if (!(isString ? string(&valueEscaped) : value(depth)))
                return false;
            if (top)
                record(rawKey, keyEscaped, t.substr(valueStart, p - valueStart), isString, valueEscaped);
            ws();
            if (at('}'))
                return ++p, true;
            if (!at(','))
                return false;
            ++p;
        }
    }

    std::string_view t;
    FrameScan *out = nullptr;
    MemberScan *id = nullptr;
    size_t p = 0;
};

// The named member of the payload's object (the payload itself, or the JSON text a string
// payload carries; *storage keeps that text). Nothing when only a full parse can tell.
std::optional<MemberScan> payloadMember(std::string_view rawPayload, std::string_view name, std::string *storage)
{
    std::string_view text = rawPayload;
    if (rawPayload.front() == '"') {
        *storage = unescaped(rawPayload.substr(1, rawPayload.size() - 2));
        text = *storage;
    }
    MemberScan scan;
    scan.name = name;
    if (!Scanner(text, &scan).document() || scan.oddNumber)
        return std::nullopt;
    return scan;
}

// The texts among the elements of a validated JSON array, at most `max` of them.
std::vector<std::string> textsIn(std::string_view array, size_t max)
{
    std::vector<std::string> out;
    size_t p = 1;
    while (true) {
        while (array[p] == ' ' || array[p] == '\t' || array[p] == '\n' || array[p] == '\r' || array[p] == ',')
            ++p;
        if (array[p] == ']')
            return out;
        MemberScan ignored;
        Scanner element(array.substr(p), &ignored);
        const size_t length = element.valueLength();
        if (array[p] == '"' && out.size() < max)
            out.push_back(decoded(array.substr(p, length), array.substr(p, length).find('\\') != std::string_view::npos));
        p += length;
    }
}

} // namespace

bool FrameScan::scan(std::string_view text, FrameScan *out)
{
    *out = FrameScan();
    out->isObject = Scanner(text, out).frame();
    return out->isObject;
}

JsonUtil::Json FrameScan::payloadDocument() const
{
    if (rawPayload.empty())
        return JsonUtil::Json(JsonUtil::Json::value_t::discarded);
    return JsonUtil::decodePayload(JsonUtil::Json::parse(rawPayload, nullptr, false));
}

std::string FrameScan::payloadId() const
{
    if (rawPayload.empty())
        return std::string();
    std::string storage;
    if (const std::optional<MemberScan> id = payloadMember(rawPayload, "id", &storage)) {
        if (!id->isObject || id->raw.empty() || id->raw.front() != '"')
            return std::string();
        return decoded(id->raw, id->escaped);
    }
    const JsonUtil::Json payload = payloadDocument();
    const auto member = payload.is_object() ? payload.find("id") : payload.end();
    return member != payload.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::optional<std::vector<std::string>> FrameScan::payloadTexts(const char *name, size_t max) const
{
    if (rawPayload.empty())
        return std::nullopt;
    std::string storage;
    if (const std::optional<MemberScan> list = payloadMember(rawPayload, name, &storage)) {
        if (!list->isObject || list->raw.empty() || list->raw.front() != '[')
            return std::nullopt;
        return textsIn(list->raw, max);
    }
    const JsonUtil::Json payload = payloadDocument();
    const auto member = payload.is_object() ? payload.find(name) : payload.end();
    if (member == payload.end() || !member->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const JsonUtil::Json &element : *member) {
        if (element.is_string() && out.size() < max)
            out.push_back(element.get<std::string>());
    }
    return out;
}

std::string FrameScan::stamped(std::string_view from) const
{
    std::string out;
    out.reserve(40 + rawType.size() + from.size() + rawTo.size() + rawGroupId.size() + rawPayload.size());
    out += "{\"type\":";
    out += rawType;
    out += ",\"from\":\"";
    for (char c : from) { // our own ids; escaped all the same
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    for (const auto &[name, raw] : {std::pair{",\"to\":", rawTo}, std::pair{",\"group_id\":", rawGroupId},
                                    std::pair{",\"payload\":", rawPayload}}) {
        if (!raw.empty()) {
            out += name;
            out += raw;
        }
    }
    out += '}';
    return out;
}
