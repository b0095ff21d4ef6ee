#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

// Reading received JSON texts quickly. parse() gives exactly what nlohmann::ordered_json::parse
// gives for the same text: the same value (kinds of numbers, key order, a repeated key's last
// value in its first place) or, for a text it does not accept, the same exception. Well-formed
// texts are read in one pass that copies strings in runs; anything out of the ordinary (an
// error, a byte order mark, very deep nesting) is left to nlohmann, so its answer is the one
// given.
namespace jsonreader {

nlohmann::ordered_json parse(std::string_view text);

// Receives the members of a flat object from visitFlatObject.
class FlatVisitor
{
public:
    virtual ~FlatVisitor() = default;
    // One member: its key unescaped, its value as parse() would give it. Returning false stops
    // the walk (visitFlatObject then returns false).
    virtual bool member(std::string_view key, nlohmann::ordered_json &&value) = 0;
    // A member whose value is a string, unescaped UTF-8, valid during the call only. By default
    // handed to member() as a value.
    virtual bool text(std::string_view key, std::string_view value)
    {
        return member(key, nlohmann::ordered_json(std::string(value)));
    }
};

// Walks a text that is one JSON object whose values are all scalars (strings, numbers, true,
// false, null), a received message's payload, without building it: visits each member in order,
// a repeated key as often as it occurs, and returns true. Returns false, having visited some
// members perhaps, for any other text, valid or not (a nested value, an error, anything parse()
// leaves to nlohmann) and when the visitor stops: the caller then reads the text with parse(),
// whose answer stands.
bool visitFlatObject(std::string_view text, FlatVisitor &visitor);

} // namespace jsonreader
