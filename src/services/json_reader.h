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

} // namespace jsonreader
