/*
 * Matches a request against routes in the order they were added. Each pattern is split on '/'
 * once, when it is added. match() walks the request path segment by segment beside the pattern and
 * fills path_params only for the route that matches.
 */
#include "mcp_server/http/route_table.h"

namespace zav::mcp {
namespace {

// A leading slash yields an empty first segment and a trailing slash an empty last one: "/mcp"
// gives "", "mcp", while "/mcp/" gives "", "mcp", "".
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool is_parameter(const std::string& segment) {
  // Needs more than two characters, so "{}" matches only as literal text.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void RouteTable::add(std::string method, std::string pattern, RouteHandler handler) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler)});
}

const RouteHandler* RouteTable::match(HttpRequest& request) const {
  const std::string_view path = request.path;
  for (const Route& route : routes_) {
    if (route.method != "*" && route.method != request.method) continue;
    // The path is walked segment by segment beside the pattern's; a request
    // costs no copies unless a "{name}" segment takes one.
    std::map<std::string, std::string> params;
    size_t start = 0;
    bool fits = true;
    for (size_t i = 0; i < route.segments.size() && fits; ++i) {
      if (start > path.size()) {
        fits = false;  // the path has fewer segments
        break;
      }
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      std::string_view segment = path.substr(start, slash - start);
      start = slash + 1;
      const std::string& want = route.segments[i];
      // An empty path segment never fills a parameter; it matches only an empty pattern segment.
      if (is_parameter(want) && !segment.empty())
        params[want.substr(1, want.size() - 2)] = std::string(segment);
      else
        fits = want == segment;
    }
    // `start` passes the path's end only once its last segment is taken. "/mcp" against "", "mcp"
    // ends at 5 > 4 and matches; "/mcp/" leaves start at 5 and is refused.
    if (!fits || start <= path.size()) continue;  // a mismatch, or segments left over
    request.path_params = std::move(params);
    return &route.handler;
  }
  return nullptr;
}

}  // namespace zav::mcp
