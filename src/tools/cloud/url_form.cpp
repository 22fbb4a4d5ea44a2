/*
 * Decodes form-encoded text into a sorted name-to-value map. query_fields cuts a request target at
 * its first "?" and hands the rest to parse_form_fields, which splits it into pieces and passes
 * each name and value through form_decode, the one place that calls curl's unescape.
 */
#include "tools/cloud/url_form.h"

#include <memory>

#include "base/utf8.h"
#include "tools/cloud/curl_library.h"

namespace zav::tools {
namespace {

std::string form_decode(std::string_view raw) {
  std::string plus_as_blank;
  // Rewriting "+" as "%20" lets one unescape pass decode both forms of a blank, while "%2B" holds
  // no "+" and still decodes to a plus.
  for (char c : raw) plus_as_blank += c == '+' ? std::string("%20") : std::string(1, c);
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      loaded_curl().easy_unescape(nullptr, plus_as_blank.data(), static_cast<int>(plus_as_blank.size()), &length),
      loaded_curl().free);
  // When unescape returns null, the piece is kept undecoded and only made valid UTF-8.
  if (!decoded) return to_utf8_lossy(raw);
  return to_utf8_lossy(std::string_view(decoded.get(), static_cast<size_t>(length)));
}

}  // namespace

std::map<std::string, std::string> parse_form_fields(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      fields[form_decode(name)] = form_decode(value);
    }
    // The last piece has no "&" after it, so "a=1&b" ends here after storing "b" with an empty
    // value.
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return fields;
}

std::map<std::string, std::string> query_fields(std::string_view target) {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  return parse_form_fields(target.substr(mark + 1));
}

}  // namespace zav::tools
