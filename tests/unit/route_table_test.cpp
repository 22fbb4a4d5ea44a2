// Route matching of the local HTTP server: methods, exact paths and "{name}"
// segments, first route first.
#include "mcp_server/http/route_table.h"

#include <gtest/gtest.h>

namespace zav::mcp {
namespace {

// The handler only writes the given text as the body, so the body shows which route matched.
RouteHandler answering(std::string text) {
  return [text](const HttpRequest&, HttpResponse& response) { response.body = text; };
}

TEST(RouteTable, MatchesMethodPathAndSegments) {
  // Method "*" accepts any method, while other methods must match in exact case, so "get" matches
  // nothing. Paths must match whole, a trailing slash included. A "{name}" segment takes exactly
  // one non-empty segment.
  RouteTable routes;
  routes.add("*", "/mcp", answering("mcp"));
  routes.add("GET", "/health", answering("health"));
  routes.add("GET", "/oauth/callback/{session_id}", answering("callback"));
  routes.add("GET", "/oauth/{anything}", answering("later"));
  routes.add("POST", "/oauth/token", answering("token"));

  struct Case {
    const char* method;
    const char* path;
    const char* answer;  // null: no route
    const char* session_id;
  };
  for (const Case& c : {Case{"POST", "/mcp", "mcp", nullptr}, Case{"PATCH", "/mcp", "mcp", nullptr},
                        Case{"GET", "/health", "health", nullptr}, Case{"POST", "/health", nullptr, nullptr},
                        Case{"GET", "/health/", nullptr, nullptr}, Case{"GET", "/mcp/x", nullptr, nullptr},
                        Case{"GET", "/oauth/callback/abc123", "callback", "abc123"},
                        Case{"GET", "/oauth/callback/", nullptr, nullptr},
                        Case{"GET", "/oauth/callback/a/b", nullptr, nullptr},
                        Case{"GET", "/oauth/token", "later", nullptr}, Case{"POST", "/oauth/token", "token", nullptr},
                        Case{"get", "/health", nullptr, nullptr}, Case{"GET", "", nullptr, nullptr}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    const RouteHandler* handler = routes.match(request);
    if (!c.answer) {
      EXPECT_EQ(handler, nullptr);
      continue;
    }
    ASSERT_NE(handler, nullptr);
    HttpResponse response;
    (*handler)(request, response);
    EXPECT_EQ(response.body, c.answer);
    if (c.session_id) {
      // match stores the captured segment in the path_params of the request it is given.
      EXPECT_EQ(request.path_params.at("session_id"), c.session_id);
    }
  }
}

TEST(HttpMessage, HeadersAreFoundInAnyCaseAndReplacedByName) {
  HttpRequest request;
  // Lookup ignores case and returns the first of two headers with the same name; a missing header
  // gives nullopt.
  request.headers = {{"mcp-session-id", "abc"}, {"Accept", "a"}, {"accept", "b"}};
  EXPECT_EQ(request.header("Mcp-Session-Id"), "abc");
  EXPECT_EQ(request.header("ACCEPT"), "a");
  EXPECT_EQ(request.header("Origin"), std::nullopt);
  HttpResponse response;
  // set_content sets the body and Content-Type. A second call replaces that header in place rather
  // than adding one, so the list holds two with Content-Type still first.
  response.set_content("x", "text/plain");
  response.set_header("Allow", "POST");
  response.set_content("y", "application/json");
  ASSERT_EQ(response.headers.size(), 2u);
  EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(response.body, "y");
}

}  // namespace
}  // namespace zav::mcp
