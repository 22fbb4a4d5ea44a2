// The answer head is written by hand for speed; Beast's own serializer, fed
// the same headers, is the measure of every byte.
#include "mcp_server/http/response_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include <boost/beast/http.hpp>

namespace zav::mcp {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// The head as Beast writes it for the same headers, sorted the same way.
std::string beast_head(const HttpResponse& response, bool keep_alive, std::chrono::milliseconds idle) {
  // The reference head uses Beast's own message, with HTTP/1.1 and the numeric status, so the
  // reason phrase comes from Beast.
  http::response<http::empty_body> message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  // Framing headers are appended to a copy: Transfer-Encoding when chunked, else the body's
  // Content-Length. Then Keep-Alive with the idle time in whole seconds (5000ms gives timeout=5),
  // else Connection: close.
  auto headers = response.headers;
  if (response.chunked)
    headers.emplace_back("Transfer-Encoding", "chunked");
  else
    headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  if (keep_alive)
    headers.emplace_back("Keep-Alive", "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
  else
    headers.emplace_back("Connection", "close");
  // A stable sort on names compared without case keeps same-named headers, such as "location" then
  // "Location", in their given order.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return std::tolower(x) < std::tolower(y); });
  });
  for (const auto& [name, value] : headers) message.insert(name, value);
  std::ostringstream out;
  out << message.base();
  return out.str();
}

TEST(ResponseHead, IsWhatBeastWritesForTheSameAnswer) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked;
    bool keep_alive;
  };
  // The cases include a status with no standard reason (299), header names in mixed case, and a
  // value padded with spaces and a tab, each of which must come out as Beast writes it.
  const std::vector<Case> cases = {
      {200, {{"Content-Type", "application/json"}, {"mcp-session-id", "abc"}}, "{}", false, true},
      {404, {}, "", false, false},
      {413, {}, "", false, false},
      {405, {{"Allow", "POST, DELETE"}, {"Content-Type", "text/plain; charset=utf-8"}}, "Method Not Allowed", false, true},
      {200, {{"Cache-Control", "no-cache"}, {"Content-Type", "text/event-stream"}}, "", true, true},
      {302, {{"location", "http://127.0.0.1/x"}, {"Location", "second"}, {"b", "1"}, {"A", "2"}}, "", false, true},
      {200, {{"X-Padded", "  both ends\t"}}, "body", false, true},
      {299, {}, "", false, true},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    response.status = c.status;
    response.headers = c.headers;
    response.body = c.body;
    response.chunked = c.chunked;
    SCOPED_TRACE(c.status);
    EXPECT_EQ(response_head(response, c.keep_alive, 5000ms), beast_head(response, c.keep_alive, 5000ms));
  }
}

TEST(ResponseHead, AHeaderWithALineBreakIsNotWritable) {
  HttpResponse response;
  response.headers = {{"Location", "/ok"}};
  EXPECT_TRUE(headers_writable(response));
  // A carriage return or line feed anywhere in a name or a value makes the headers unwritable,
  // whether as a CRLF pair or alone.
  for (const auto& bad : {std::pair<std::string, std::string>{"X-A", "a\r\nSet-Cookie: b"}, {"X-B", "a\nb"},
                          {"X-C", "a\rb"}, {"X-\r\nD", "v"}}) {
    response.headers = {{"Location", "/ok"}, bad};
    EXPECT_FALSE(headers_writable(response)) << bad.first;
  }
}

}  // namespace
}  // namespace zav::mcp
