/*
 * Decides whether this process may serve on an address, then builds one server prototype and hands
 * the HTTP front a factory that copies it for each session. The exposure check runs before the
 * probe, so a refused host stays refused even when something already answers there.
 */
#include "mcp_server/process/serve.h"

#include <cstdio>
#include <memory>

#include "base/url_authority.h"
#include "mcp_server/oauth/bearer_check.h"
#include "mcp_server/http/http_front.h"
#include "mcp_server/process/probe.h"
#include "platform/memory_reuse.h"
#include "platform/tcp.h"

namespace zav::mcp {

std::optional<std::string> exposure_refusal(const std::string& host) {
  // With the Bearer check on, any address is allowed.
  if (is_mcp_auth_required()) return std::nullopt;
  // A host that does not resolve is left to the bind, which reports why.
  if (platform::resolves_to_loopback_only(host).value_or(true)) return std::nullopt;
  return "refusing to serve on " + host +
         ": it is reachable from other machines and the MCP tools can run commands on this one; set "
         "ZAV_MCP_REQUIRE_AUTH=1 to require a Bearer token, or serve on 127.0.0.1";
}

Status serve_mcp(const std::string& host, uint16_t port, McpServerServices services, ServeHooks hooks) {
  // Each default line is flushed at once, so it shows even when the stream goes to a pipe or a
  // file.
  auto out = hooks.out ? hooks.out : [](const std::string& line) { std::fprintf(stdout, "%s\n", line.c_str()); std::fflush(stdout); };
  auto err = hooks.err ? hooks.err : [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); std::fflush(stderr); };

  if (auto refusal = exposure_refusal(host)) return Error(*refusal);
  // A listener already on the address is reported as success, not as an error.
  if (probe_mcp_server(host, port)) {
    out("zav MCP server already running on http://" + url_authority(host, port) + "/mcp");
    return Status::success();
  }

  platform::keep_freed_large_blocks();
  // One McpServer per process; every session gets a copy sharing its parts.
  auto prototype = std::make_shared<const McpServer>(std::move(services));
  HttpFront front(host, port, [prototype] { return std::make_shared<McpServer>(*prototype); });
  if (Status bound = front.bind(); !bound.ok()) return bound;
  err("zav MCP server listening on http://" + front.address_text() + "/mcp");
  return front.serve();
}

}  // namespace zav::mcp
