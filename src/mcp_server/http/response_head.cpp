/*
 * Builds the head of an HTTP/1.1 answer as text. The response's own headers are gathered as views,
 * and two more are added: a framing header (Transfer-Encoding or Content-Length) and a connection
 * header (Keep-Alive or Connection: close). All are sorted by name without regard to case and
 * written after a status line with the standard reason phrase. headers_writable is a separate test
 * for line breaks; response_head writes whatever it is given.
 */
#include "mcp_server/http/response_head.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/status.hpp>

namespace zav::mcp {
namespace {

using Header = std::pair<std::string_view, std::string_view>;

// Compares names alone and ignores case. The insertion sort below swaps only on a strict less, so
// headers with equal names keep the order they were added in.
bool less_name(const Header& a, const Header& b) {
  return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

bool has_line_break(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; });
}

// Values go out without the blanks at either end, as the header grammar reads them.
std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

bool headers_writable(const HttpResponse& response) {
  return std::none_of(response.headers.begin(), response.headers.end(),
                      [](const auto& header) { return has_line_break(header.first) || has_line_break(header.second); });
}

std::string response_head(const HttpResponse& response, bool keep_alive, std::chrono::milliseconds idle_timeout) {
  std::vector<Header> headers;
  headers.reserve(response.headers.size() + 2);
  headers.assign(response.headers.begin(), response.headers.end());
  // `length` and `idle` are locals because the views pushed into `headers` point into them until
  // the head is written. The cast truncates: a 1500 ms idle timeout gives "timeout=1".
  const std::string length = std::to_string(response.body.size());
  const std::string idle = "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle_timeout).count());
  if (response.chunked)
    headers.emplace_back("Transfer-Encoding", "chunked");
  else
    headers.emplace_back("Content-Length", length);
  if (keep_alive)
    headers.emplace_back("Keep-Alive", idle);
  else
    headers.emplace_back("Connection", "close");
  // A handful of headers: sorted in place, equal names kept in their order.
  for (size_t i = 1; i < headers.size(); ++i)
    for (size_t j = i; j > 0 && less_name(headers[j], headers[j - 1]); --j) std::swap(headers[j], headers[j - 1]);

  const auto code = static_cast<unsigned>(response.status);
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  std::string head;
  head.reserve(64 + reason.size() + headers.size() * 48);
  head += "HTTP/1.1 ";
  // The code goes out as exactly three digits, hundreds first: 404 gives '4', '0', '4'.
  head += static_cast<char>('0' + code / 100 % 10);
  head += static_cast<char>('0' + code / 10 % 10);
  head += static_cast<char>('0' + code % 10);
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += trimmed(value);
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace zav::mcp
