/*
 * Looks up request headers and sets response headers and content.
 */
#include "mcp_server/http/http_message.h"

#include <boost/beast/core/string.hpp>

namespace zav::mcp {

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // Returns the first match in received order; a later header of the same name is never seen.
  for (const auto& [key, value] : headers)
    if (boost::beast::iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [key, old] : headers) {
    // The name match here is exact and case-sensitive, unlike the request's lookup, so
    // "content-type" and "Content-Type" become two headers.
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::set_content(std::string text, std::string content_type) {
  body = std::move(text);
  set_header("Content-Type", std::move(content_type));
}

}  // namespace zav::mcp
