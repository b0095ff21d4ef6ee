#include "wire_json.h"

#include <cstring>
#include <string>

namespace wirejson {

using Json = nlohmann::ordered_json;
using simdjson::error_code;
using simdjson::SUCCESS;

struct Input::Slot
{
    od::parser parser;
    std::string buffer; // the padded copy; grows to the largest text read, never shrinks
    bool busy = false;
};

namespace {

thread_local Input::Slot t_slot;

// The thread's parser and copy are kept for texts up to this size; a larger one (a file's frame,
// an oversized one being refused) gets its own, released once read, so that a thread does not
// keep several times the largest text it ever met.
constexpr size_t kKeptTextBytes = 64 * 1024;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// "-0", which nlohmann keeps as a signed integer. (A value gives its token, a document a result.)
template<typename Value>
bool negativeZero(Value &value)
{
    std::string_view token;
    return !simdjson::simdjson_result<std::string_view>(value.raw_json_token()).get(token) && token.starts_with('-');
}

// A number as nlohmann keeps it: an integer with a minus sign as a signed one, another as an
// unsigned one; a fraction, an exponent or an integer beyond 64 bits as a double.
template<typename Value>
error_code number(Value &value, Json *out)
{
    od::number_type type;
    if (const error_code e = value.get_number_type().get(type))
        return e;
    error_code e = SUCCESS;
    if (type == od::number_type::signed_integer) {
        int64_t i = 0;
        if (!(e = value.get_int64().get(i))) {
            if (out)
                *out = i < 0 || (i == 0 && negativeZero(value)) ? Json(i) : Json(uint64_t(i));
            return SUCCESS;
        }
    } else if (type == od::number_type::unsigned_integer) {
        uint64_t u = 0;
        if (!(e = value.get_uint64().get(u))) {
            if (out)
                *out = u;
            return SUCCESS;
        }
    }
    if (e && e != simdjson::INCORRECT_TYPE) // INCORRECT_TYPE: more than 64 bits hold
        return e;
    double d = 0;
    if ((e = value.get_double().get(d)))
        return e;
    if (out)
        *out = d;
    return SUCCESS;
}

// A value that is neither an array nor an object (a value or the document itself).
template<typename Value>
error_code scalar(Value &value, od::json_type type, Json *out)
{
    switch (type) {
    case od::json_type::string: {
        std::string_view text;
        if (const error_code e = value.get_string().get(text))
            return e;
        if (out)
            *out = std::string(text);
        return SUCCESS;
    }
    case od::json_type::number:
        return number(value, out);
    case od::json_type::boolean: {
        bool b = false;
        if (const error_code e = value.get_bool().get(b))
            return e;
        if (out)
            *out = b;
        return SUCCESS;
    }
    case od::json_type::null: {
        bool isNull = false;
        if (const error_code e = value.is_null().get(isNull))
            return e;
        if (!isNull)
            return simdjson::N_ATOM_ERROR;
        if (out)
            *out = nullptr;
        return SUCCESS;
    }
    default:
        return simdjson::INCORRECT_TYPE;
    }
}

// Reads the value in full; builds it into *out when out is given.
error_code walk(od::value value, Json *out, int levels)
{
    od::json_type type;
    if (const error_code e = value.type().get(type))
        return e;
    if (type != od::json_type::object && type != od::json_type::array)
        return scalar(value, type, out);
    if (levels <= 0)
        return simdjson::DEPTH_ERROR;
    error_code e = SUCCESS;
    if (type == od::json_type::object) {
        od::object object;
        if ((e = value.get_object().get(object)))
            return e;
        if (out)
            *out = Json::object();
        for (auto member : object) {
            std::string_view key;
            od::value child;
            if ((e = member.unescaped_key().get(key)) || (e = member.value().get(child)))
                return e;
            Json *slot = nullptr;
            if (out) { // a repeated key keeps its first place and takes the last value
                slot = &(*out)[std::string(key)];
                *slot = Json();
            }
            if ((e = walk(child, slot, levels - 1)))
                return e;
        }
        return SUCCESS;
    }
    od::array array;
    if ((e = value.get_array().get(array)))
        return e;
    if (out)
        *out = Json::array();
    for (auto element : array) {
        od::value child;
        if ((e = element.get(child)) || (e = walk(child, out ? &out->emplace_back() : nullptr, levels - 1)))
            return e;
    }
    return SUCCESS;
}

// Reads the whole document, to its end.
error_code readDocument(Input &input, Json *out, int levels)
{
    if (input.error())
        return input.error();
    od::document &document = input.document();
    od::json_type type;
    error_code e = document.type().get(type);
    if (e)
        return e;
    if (type == od::json_type::object || type == od::json_type::array) {
        od::value root;
        if (!(e = document.get_value().get(root)))
            e = walk(root, out, levels);
    } else {
        e = scalar(document, type, out);
    }
    if (e)
        return e;
    return input.atEnd() ? SUCCESS : simdjson::TRAILING_CONTENT;
}

} // namespace

Input::Input(std::string_view text)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    m_text = text;
    if (t_slot.busy || text.size() > kKeptTextBytes) {
        m_own = std::make_unique<Slot>();
        m_slot = m_own.get();
    } else {
        m_slot = &t_slot;
    }
    m_slot->busy = true;
    std::string &buffer = m_slot->buffer;
    const size_t padded = text.size() + simdjson::SIMDJSON_PADDING;
    if (buffer.size() < padded)
        buffer.resize(padded);
    std::memcpy(buffer.data(), text.data(), text.size());
    std::memset(buffer.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    m_error = m_slot->parser.iterate(simdjson::padded_string_view(buffer.data(), text.size(), buffer.size()))
                  .get(m_document);
}

Input::~Input()
{
    m_slot->busy = false;
}

std::string_view Input::original(const char *begin, const char *end) const
{
    const char *const base = m_slot->buffer.data();
    while (end > begin && blank(end[-1]))
        --end;
    return m_text.substr(size_t(begin - base), size_t(end - begin));
}

const char *Input::next()
{
    const char *at = nullptr;
    return m_document.current_location().get(at) ? nullptr : at;
}

error_code check(od::value value, int levels)
{
    return walk(value, nullptr, levels);
}

void throwRefusal(std::string_view text, error_code error)
{
    // nlohmann's account of a text it refuses too says where and what was expected.
    const Json accepted = Json::parse(text);
    (void)accepted;
    throw Refused(std::string("JSON refused: ") + simdjson::error_message(error));
}

Json parse(std::string_view text, int levels)
{
    Json out;
    error_code e = SUCCESS;
    {
        Input input(text);
        e = readDocument(input, &out, levels);
    }
    if (e)
        throwRefusal(text, e);
    return out;
}

Json parseOrDiscarded(std::string_view text, int levels)
{
    Json out;
    Input input(text);
    if (readDocument(input, &out, levels))
        return Json(Json::value_t::discarded);
    return out;
}

bool visitFlatObject(std::string_view text, FlatVisitor &visitor)
{
    const auto member = [&visitor](Input &, std::string_view key, od::value value) {
        od::json_type type;
        if (const error_code e = value.type().get(type))
            return e;
        if (type == od::json_type::object || type == od::json_type::array)
            return simdjson::INCORRECT_TYPE; // not flat: parse() reads it
        bool more = false;
        if (type == od::json_type::string) {
            std::string_view s;
            if (const error_code e = value.get_string().get(s))
                return e;
            more = visitor.text(key, s);
        } else {
            Json scalarValue;
            if (const error_code e = scalar(value, type, &scalarValue))
                return e;
            more = visitor.member(key, std::move(scalarValue));
        }
        return more ? SUCCESS : simdjson::INCORRECT_TYPE; // stopped by the visitor
    };
    return readObject(text, member) == SUCCESS;
}

} // namespace wirejson
