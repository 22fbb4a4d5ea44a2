#pragma once
// The routes of the local HTTP server: method and path pattern to handler.
// A pattern segment "{name}" matches one path segment and hands it to the
// handler in HttpRequest::path_params.

#include <string>
#include <vector>

#include "mcp_server/http/http_message.h"

namespace zav::mcp {

class RouteTable {
 public:
  // `method` "*" matches every method. Earlier routes win.
  void add(std::string method, std::string pattern, RouteHandler handler);

  // The handler of the first matching route, with the request's path
  // parameters filled in; null when no route matches.
  const RouteHandler* match(HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace zav::mcp
