#include "frame_scan.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int maxDepth = 256;

// One pass over the text: validates JSON (RFC 8259; the text is already valid UTF-8, as it
// comes from a decoded WebSocket text message) and records the top-level members.
class Scanner
{
public:
    Scanner(std::string_view text, FrameScan *out) : t(text), out(out) {}

    bool frame()
    {
        ws();
        if (!at('{') || !object(1, true))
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
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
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
        if (at('0'))
            ++p;
        else if (!digits())
            return false;
        if (at('.')) {
            ++p;
            if (!digits())
                return false;
        }
        if (at('e') || at('E')) {
            ++p;
            if (at('+') || at('-'))
                ++p;
            if (!digits())
                return false;
        }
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
    static std::string decoded(std::string_view quoted, bool escaped)
    {
        if (!escaped)
            return std::string(quoted.substr(1, quoted.size() - 2));
        const auto value = nlohmann::json::parse(quoted, nullptr, false); // validated above
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    void record(std::string_view key, std::string_view raw, bool isString, bool escaped)
    {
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
                record(decoded(rawKey, keyEscaped), t.substr(valueStart, p - valueStart), isString, valueEscaped);
            ws();
            if (at('}'))
                return ++p, true;
            if (!at(','))
                return false;
            ++p;
        }
    }

    std::string_view t;
    FrameScan *out;
    size_t p = 0;
};

} // namespace

bool FrameScan::scan(std::string_view text, FrameScan *out)
{
    *out = FrameScan();
    out->isObject = Scanner(text, out).frame();
    return out->isObject;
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
