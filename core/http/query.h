// Reading the query of a request target ("a=1&b=x+y").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The first value of `name` in `raw_query`, decoded ("+" as a blank, percent escapes); pairs
// with a malformed escape or a ";" are skipped. nullopt when the name is absent.
std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view name);

}  // namespace http
