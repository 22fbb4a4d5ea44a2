/*
 * Drives a real `zav mcp` over HTTP. start launches it on the port chosen when the object was
 * built, waits for it to listen, then opens a session. open sends the JSON-RPC initialize and
 * keeps the Mcp-Session-Id the server returns. Tool calls then post tools/call requests carrying
 * that id, with ids counting up from 2, and unpack the text items of the result.
 */
#include "support/mcp_session.h"

#include <gtest/gtest.h>

#include "support/zav_bench.h"

namespace zav::test {

using nlohmann::json;

namespace {

// This request uses id 1; id_ also starts at 1 and is incremented before each call, so later
// requests never reuse it.
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

}  // namespace

void McpSession::start(const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                       std::chrono::seconds call_limit, const std::vector<std::string>& launcher) {
  std::vector<std::string> argv = launcher;
  // `launcher` runs first, with the zav binary and its arguments appended after it.
  argv.insert(argv.end(), {zav_binary().string(), "mcp", "--port", std::to_string(port_)});
  server_ = std::make_unique<ServerChild>(argv, env, dir);
  // The ASSERT macros return only from this function, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(server_->wait_until_listening(port_, std::chrono::seconds(20))) << server_->stderr_text();
  open(port_, call_limit);
}

void McpSession::open(uint16_t port, std::chrono::seconds call_limit) {
  port_ = port;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  // The read timeout is what bounds each tool call.
  client_->set_read_timeout(call_limit);
  auto init = client_->Post("/mcp", {{"Accept", "application/json, text/event-stream"}}, kInitialize,
                            "application/json");
  ASSERT_TRUE(init);
  ASSERT_EQ(init->status, 200);
  // Every later post sends this id, so it must be non-empty.
  session_ = init->get_header_value("Mcp-Session-Id");
  ASSERT_FALSE(session_.empty());
}

std::vector<std::string> McpSession::call_texts(const std::string& tool, const json& arguments) {
  json request{{"jsonrpc", "2.0"},
               {"id", ++id_},
               {"method", "tools/call"},
               {"params", {{"name", tool}, {"arguments", arguments}}}};
  auto res = client_->Post("/mcp", {{"Accept", "application/json"}, {"Mcp-Session-Id", session_}}, request.dump(),
                           "application/json");
  // A null result covers timeouts and refused connections.
  if (!res) return {"<no answer>"};
  EXPECT_EQ(res->status, 200);
  // json::parse throws on a body that is not JSON.
  json answer = json::parse(res->body);
  if (!answer.contains("result")) return {"<error " + answer.dump() + ">"};
  EXPECT_EQ(answer["result"]["isError"], false);
  std::vector<std::string> texts;
  // Each content item must carry a string "text"; nlohmann throws a type error otherwise.
  for (const auto& item : answer["result"]["content"]) texts.push_back(item["text"]);
  return texts;
}

httplib::Result McpSession::post(const std::string& body) {
  return client_->Post("/mcp", {{"Accept", "application/json"}, {"Mcp-Session-Id", session_}}, body, "application/json");
}

std::string McpSession::call_text(const std::string& tool, const json& arguments) {
  std::vector<std::string> texts = call_texts(tool, arguments);
  EXPECT_EQ(texts.size(), 1u);
  // Gives the first text, or an empty string when there is none.
  return texts.empty() ? std::string() : texts[0];
}

}  // namespace zav::test
