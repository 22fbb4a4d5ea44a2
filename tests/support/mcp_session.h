#pragma once
// A real `zav mcp` on a free loopback port with one initialized session, for
// end-to-end tests of the tools: what an agent meets, over plain HTTP.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/server_child.h"

namespace zav::test {

class McpSession {
 public:
  // Starts the server with `env` (output files in `dir`) and opens a session;
  // a tool call may take up to `call_limit`. `launcher` goes before the
  // program's path, a program that runs it (such as prlimit and its options).
  // Call under ASSERT_NO_FATAL_FAILURE.
  void start(const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
             std::chrono::seconds call_limit, const std::vector<std::string>& launcher = {});
  // Opens a session on a server started otherwise, listening on `port`.
  void open(uint16_t port, std::chrono::seconds call_limit);

  // The one text of a tool call's result: "<no answer>" without an answer,
  // "<error …>" for a JSON-RPC error. The status, the error flag and the single
  // content item are checked on the way.
  std::string call_text(const std::string& tool, const nlohmann::json& arguments);
  // Posts `body` as it stands in the session; the HTTP answer, if any.
  httplib::Result post(const std::string& body);
  // Every text item of a tool call's result, in order (the tool text, then a
  // hint or nudge); {"<no answer>"} or {"<error …>"} as above.
  std::vector<std::string> call_texts(const std::string& tool, const nlohmann::json& arguments);

  // The server that `start` started, and its port.
  ServerChild& server() { return *server_; }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = static_cast<uint16_t>(free_loopback_port());
  std::unique_ptr<ServerChild> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
  int id_ = 1;
};

}  // namespace zav::test
