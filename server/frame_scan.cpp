#include "frame_scan.h"

#include "json_util.h"

#include <array>
#include <optional>

namespace {

constexpr int maxDepth = 256;
// More integer digits than this could make a number no double holds (a parser refuses those).
constexpr size_t maxSafeIntegerDigits = 300;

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

// What a scan in message-id mode found in the top-level object of a payload.
struct IdScan
{
    bool isObject = false;
    std::string_view rawId; // JSON text of the last "id" member; empty when absent
    bool idEscaped = false;
    bool oddNumber = false; // a number with an exponent or very many digits
};

// One pass over the text: validates JSON (RFC 8259; the text is already valid UTF-8, as it
// comes from a decoded WebSocket text message) and records the top-level members: of a frame
// into a FrameScan, or the "id" of a payload into an IdScan.
class Scanner
{
public:
    Scanner(std::string_view text, FrameScan *out) : t(text), out(out) {}
    Scanner(std::string_view text, IdScan *id) : t(text), id(id) {}

    bool frame()
    {
        ws();
        if (!at('{') || !object(1, true))
            return false;
        ws();
        return p == t.size();
    }

    // Any JSON value; a top-level object's "id" member is recorded.
    bool document()
    {
        ws();
        id->isObject = at('{');
        if (!(id->isObject ? object(1, true) : value(0)))
            return false;
        ws();
        return p == t.size();
    }

private:
    bool at(char c) const { return p < t.size() && t[p] == c; }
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
            while (p < t.size() && plainInString[static_cast<unsigned char>(t[p])])
                ++p; // the bulk of a text: one lookup a byte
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
    bool digits()
    {
        const size_t start = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9')
            ++p;
        return p > start;
    }
    bool number()
    {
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
            if (keyIs(rawKey, keyEscaped, "id")) {
                id->rawId = raw;
                id->idEscaped = escaped;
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
    IdScan *id = nullptr;
    size_t p = 0;
};

// The "id" of the object the text holds: empty when it holds no object or the object has no
// "id" text; nothing for text this reader does not judge as a full parser would.
std::optional<std::string> idIn(std::string_view text)
{
    IdScan scan;
    if (!Scanner(text, &scan).document() || scan.oddNumber)
        return std::nullopt;
    if (!scan.isObject || scan.rawId.empty() || scan.rawId.front() != '"')
        return std::string();
    return decoded(scan.rawId, scan.idEscaped);
}

} // namespace

bool FrameScan::scan(std::string_view text, FrameScan *out)
{
    *out = FrameScan();
    out->isObject = Scanner(text, out).frame();
    return out->isObject;
}

std::string FrameScan::payloadId() const
{
    if (rawPayload.empty())
        return std::string();
    // JSON text carried in a string is read once its escapes are undone.
    const std::optional<std::string> id = rawPayload.front() == '"'
        ? idIn(unescaped(rawPayload.substr(1, rawPayload.size() - 2)))
        : idIn(rawPayload);
    if (id)
        return *id;
    const JsonUtil::Json payload = JsonUtil::decodePayload(JsonUtil::Json::parse(rawPayload, nullptr, false));
    const auto member = payload.is_object() ? payload.find("id") : payload.end();
    return member != payload.end() && member->is_string() ? member->get<std::string>() : std::string();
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
