#pragma once

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <memory>
#include <stdexcept>
#include <string_view>

// The one reader of received JSON, on both ends: the client reads frames and payloads with it,
// the server scans frames with it. simdjson's On-Demand parser over a padded copy of the text;
// nlohmann's ordered_json is kept for writing and for the documents the client works on.
//
// What it takes, on both ends alike: RFC 8259 JSON in valid UTF-8, a leading byte-order mark
// skipped; numbers a double holds (integers beyond 64 bits read as doubles, numbers out of a
// double's range refused); a repeated key's last value counts; nesting to kFrameDepth levels
// for a frame (its payload included) and kTextDepth for a JSON text carried in a string.
namespace wirejson {

namespace od = simdjson::ondemand;

constexpr int kFrameDepth = 256;
constexpr int kTextDepth = 1024;

// A text the reader does not take, where nlohmann's parser would; the text says why.
class Refused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One text being read: copied into a padded buffer and iterated by a parser, both the thread's
// own and reused (an Input made while another is open on the thread, or for a text past 64 KiB,
// gets its own). Views the document gives point into the copy; original() maps them back onto
// the text given.
class Input
{
public:
    explicit Input(std::string_view text);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Why the text could not even be started on; SUCCESS otherwise.
    simdjson::error_code error() const { return m_error; }
    od::document &document() { return m_document; }
    // The bytes of the text given that [begin, end) of the copy holds, trailing white space
    // left out.
    std::string_view original(const char *begin, const char *end) const;
    // Where the next token starts in the copy; nullptr at the end of the document.
    const char *next();
    // Nothing but white space left after what was read.
    bool atEnd() { return next() == nullptr; }

    struct Slot;

private:
    std::unique_ptr<Slot> m_own;
    Slot *m_slot = nullptr;
    std::string_view m_text;
    od::document m_document;
    simdjson::error_code m_error = simdjson::SUCCESS;
};

// Reads a text that is one object: hands each member, its key unescaped and its value not yet
// read, to member(input, key, value), which reads the value in full and returns SUCCESS to go
// on; then sees that nothing follows. Gives the first error (INCORRECT_TYPE for a text that is
// not an object) or SUCCESS.
template<typename Member>
simdjson::error_code readObject(std::string_view text, Member member)
{
    Input input(text);
    od::object object;
    simdjson::error_code e = input.error();
    if (e || (e = input.document().get_object().get(object)))
        return e;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if ((e = field.unescaped_key().get(key)) || (e = field.value().get(value)) || (e = member(input, key, value)))
            return e;
    }
    return input.atEnd() ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
}

// Reads a value in full, so that all of it is checked (On-Demand leaves what it skips unread):
// `levels` is how many levels of arrays and objects it may open, itself included.
simdjson::error_code check(od::value value, int levels);

// The whole text as a document. A text refused throws nlohmann's parse_error when nlohmann
// refuses it too (its text tells where and what was expected), Refused otherwise.
nlohmann::ordered_json parse(std::string_view text, int levels = kTextDepth);
// The same without exceptions: a discarded value for a text refused.
nlohmann::ordered_json parseOrDiscarded(std::string_view text, int levels = kTextDepth);
// Throws for a text the reader refused with `error`, as parse() does.
[[noreturn]] void throwRefusal(std::string_view text, simdjson::error_code error);

// Receives the members of a flat object from visitFlatObject.
class FlatVisitor
{
public:
    virtual ~FlatVisitor() = default;
    // One member: its key unescaped, its value as parse() gives it. Returning false stops the
    // walk (visitFlatObject then returns false).
    virtual bool member(std::string_view key, nlohmann::ordered_json &&value) = 0;
    // A member whose value is a string, unescaped, valid during the call only. By default handed
    // to member() as a value.
    virtual bool text(std::string_view key, std::string_view value)
    {
        return member(key, nlohmann::ordered_json(std::string(value)));
    }
};

// Walks a text that is one object whose values are all scalars (a received message's payload)
// without building it: visits each member in order, a repeated key as often as it occurs, and
// returns true. Returns false, having visited some members perhaps, for any other text, valid
// or not, and when the visitor stops: the caller then reads the text with parse(), whose answer
// stands.
bool visitFlatObject(std::string_view text, FlatVisitor &visitor);

} // namespace wirejson
