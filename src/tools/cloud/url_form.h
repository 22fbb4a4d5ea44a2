#pragma once
// Reading application/x-www-form-urlencoded text: a query string or a form body.

#include <map>
#include <string>
#include <string_view>

namespace zav::tools {

// Name to value: pieces split at "&" (empty ones skipped), each at its first
// "=" (none: the empty value), "+" read as a blank, percent escapes decoded,
// bytes that make no UTF-8 replaced by U+FFFD. A later name wins.
std::map<std::string, std::string> parse_form_fields(std::string_view text);

// The query of a request target ("/path?a=1"), parsed; empty without "?".
std::map<std::string, std::string> query_fields(std::string_view target);

}  // namespace zav::tools
