/*
 * Picks the first added route whose method ("*" for any) and '/'-split pattern fit the request
 * path, with "{name}" segments capturing that part of the path, and stores the captures in
 * request.path_params.
 */
#include "mcp_server/route_table.h"

namespace zav::mcp {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  // Runs once past the last slash, so "/a/" gives "", "a", "" and an empty path gives one empty
  // segment; segment counts of pattern and path thus compare directly.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

bool is_parameter(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void RouteTable::add(std::string method, std::string pattern, RouteHandler handler) {
  routes_.push_back(Route{std::move(method), split_path(pattern), std::move(handler)});
}

const RouteHandler* RouteTable::match(HttpRequest& request) const {
  const std::vector<std::string> segments = split_path(request.path);
  for (const Route& route : routes_) {
    if (route.method != "*" && route.method != request.method) continue;
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool fits = true;
    for (size_t i = 0; i < segments.size() && fits; ++i) {
      const std::string& want = route.segments[i];
      // An empty path segment never fills a parameter; compared as text with "{x}" it fails the
      // route.
      if (is_parameter(want) && !segments[i].empty())
        params[want.substr(1, want.size() - 2)] = segments[i];
      else
        fits = want == segments[i];
    }
    if (!fits) continue;
    request.path_params = std::move(params);
    return &route.handler;
  }
  return nullptr;
}

}  // namespace zav::mcp
