// The HTTP rules of the MCP endpoint, over real HTTP on loopback against an
// in-process server.
#include "mcp_server/protocol/streamable_http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>
#include <thread>

#include "config/config.h"
#include "base/json_text.h"
#include "mcp_server/http/http_front.h"
#include "mcp_server/protocol/json_rpc.h"
#include "mcp_server/catalogue/mcp_server.h"
#include "platform/tcp.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::mcp {
namespace {

using nlohmann::json;

// A complete initialize request. Tests use it to open sessions, and also as a harmless body when
// only the headers or the route matter. Any initialize that gets through opens a session as a side
// effect.
const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// Each test gets a fresh HttpFront on a port the OS chooses, with its own config directory. The
// front runs on a background thread and is reached over real HTTP by an httplib client.
class LoopbackServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Auth is off by default, so only BearerRules sees bearer checks. Pointing the config
    // directory at the per-test temporary directory sends the tokens that set_mcp_tokens writes
    // there, away from any real configuration.
    env_.unset("ZAV_MCP_REQUIRE_AUTH");
    env_.set("ZAV_CONFIG_DIR", state_.path().string());
    McpServerServices services;
    // The nudge is never disabled and has period 3. It returns text only when the count is a
    // multiple of the period, so any three consecutive counts produce exactly one nudge, whether
    // counting starts at 0 or at 1.
    services.nudge.disabled = [](const ConfigSnapshot&) { return false; };
    services.nudge.period = [](const ConfigSnapshot&) { return uint64_t{3}; };
    services.nudge.text = [](uint64_t n, uint64_t p) -> std::optional<std::string> {
      return n % p == 0 ? std::optional<std::string>("nudge") : std::nullopt;
    };
    // The prototype is built once and copy-constructed for each new session by the factory below.
    // So every session's McpServer starts from the same services, including the nudge settings
    // above.
    auto prototype = std::make_shared<const McpServer>(services);
    HttpFrontSettings settings;
    // 64 KiB is 65536 bytes. BodyOverTheLimitIsRefused sends more than 71680 bytes, so its body is
    // well past this limit.
    settings.max_body_bytes = 64 * 1024;
    front_ = std::make_unique<HttpFront>("127.0.0.1", 0, [prototype] { return std::make_shared<McpServer>(*prototype); },
                                         settings);
    // Port 0 lets the OS choose a free port, which bound_port reports afterwards. A failed bind
    // ends SetUp before any thread starts.
    ASSERT_TRUE(front_->bind().ok());
    // serve runs until stop is called. Its result is dropped because failures show up as requests
    // that get no answer.
    thread_ = std::thread([this] { (void)front_->serve(); });
    client_ = std::make_unique<httplib::Client>("127.0.0.1", front_->bound_port());
    // Polls /health every 10 ms, up to 200 times (about two seconds), so the first real request
    // does not race the listener. Nothing asserts here; if the server never answers, the test's
    // own requests fail instead.
    for (int i = 0; i < 200 && !client_->Get("/health"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override {
    // stop must come before join, or join would wait on a serve loop that never returns.
    front_->stop();
    thread_.join();
  }

  // By default the request offers both answer forms. Passing a null accept sends no Accept header
  // at all, and headers passed in are kept alongside it.
  httplib::Result post(const std::string& body, httplib::Headers headers = {},
                       const char* accept = "application/json, text/event-stream",
                       const char* content_type = "application/json") {
    if (accept) headers.emplace("Accept", accept);
    return client_->Post("/mcp", headers, body, content_type);
  }

  // Returns the session header of a successful initialize, or an empty string when the header is
  // missing, which is how httplib reports an absent header.
  std::string open_session() {
    auto res = post(kInitialize);
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return res->get_header_value(kSessionHeader);
  }

  // Plain JSON is the default answer form here, so bodies can be compared byte for byte without
  // event-stream framing.
  httplib::Result call(const std::string& session, const std::string& body, const char* accept = "application/json") {
    return post(body, {{kSessionHeader, session}}, accept);
  }

  // Members are destroyed in reverse order, so the client, thread and front go before the
  // environment and the temporary directory they were set up with.
  zav::test::TempDir state_;
  zav::test::ScopedEnv env_;
  std::unique_ptr<HttpFront> front_;
  std::thread thread_;
  std::unique_ptr<httplib::Client> client_;
};

// Dereferences the result, so callers must know a response arrived. json::parse throws on a body
// that is not JSON, which fails the test.
json body_of(const httplib::Result& res) { return json::parse(res->body); }

TEST_F(LoopbackServer, InitializeOpensASessionWithARandomId) {
  auto res = post(kInitialize);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::string id = res->get_header_value(kSessionHeader);
  // The id must be exactly 64 lowercase hex characters. A second session opened right after gets a
  // different id, and the table then holds both.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{64}"))) << id;
  EXPECT_NE(id, open_session());
  json answer = body_of(res);
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "zav");
  EXPECT_EQ(front_->transport().sessions().size(), 2u);
}

// Each refused initialize is tried in both answer forms. In every case the table must stay empty
// and no session header may be sent. The final open shows the table still works afterwards.
TEST_F(LoopbackServer, AFailedInitializeLeavesNoSessionOpen) {
  struct Case {
    const char* body;
    int status;
    int code;
  } refused[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
       200, -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t"}}})",
       200, -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})", 400, -32600},
  };
  for (const auto& c : refused) {
    for (const char* accept : {"application/json", "text/event-stream"}) {
      auto res = post(c.body, {}, accept);
      ASSERT_TRUE(res) << c.body;
      EXPECT_EQ(res->status, c.status) << c.body;
      // A substring search, not a parse, so the same check fits both a bare JSON body and one
      // wrapped in an event-stream frame.
      EXPECT_NE(res->body.find(R"({"error":{"code":)" + std::to_string(c.code)), std::string::npos) << res->body;
      EXPECT_FALSE(res->has_header(kSessionHeader)) << c.body;
      EXPECT_EQ(front_->transport().sessions().size(), 0u) << c.body << " " << accept;
    }
  }
  open_session();
  EXPECT_EQ(front_->transport().sessions().size(), 1u);
}

// The answer must be compact JSON with sorted keys: "id", then "jsonrpc", then "result". The
// fixture is reparsed and dumped with dump_json, so its own layout on disk does not matter.
TEST_F(LoopbackServer, ToolListIsCompactSortedJson) {
  std::string session = open_session();
  auto res = call(session, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  std::ifstream in(std::string(ZAV_FIXTURES_DIR) + "/mcp/tool_catalogue.json");
  json expected = json::parse(in);
  EXPECT_EQ(res->body, R"({"id":2,"jsonrpc":"2.0","result":{"tools":)" + dump_json(expected) + "}}");
}

// One row of the status table. with_session opens a real session first and sends its id.
struct StatusCase {
  const char* name;
  const char* accept;
  const char* content_type;
  const char* body;
  bool with_session;
  int status;
};

class StatusRules : public LoopbackServer, public ::testing::WithParamInterface<StatusCase> {};

// Whatever status a request gets, /health must still answer afterwards, showing that the refusal
// did not stop the server.
TEST_P(StatusRules, AnswersWithTheStatusAndKeepsServing) {
  const auto& c = GetParam();
  httplib::Headers headers;
  if (c.with_session) headers.emplace(kSessionHeader, open_session());
  auto res = post(c.body, headers, c.accept, c.content_type);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status) << res->body;
  // Status 202 is used for messages that take no answer, a notification or a client's response,
  // and their body must be empty.
  if (c.status == 202) {
    EXPECT_EQ(res->body, "");
  }
  auto health = client_->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"service":"zav"})");
}

// gtest prints this name in failure messages and test names, instead of the raw bytes of the
// struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// The table covers several refusals. A non-initialize request without a session gets 400. An
// Accept that names neither form, or gives JSON quality zero, gets 406. A text/plain body gets
// 415. A notification or client response on a session gets 202. A notification without a session
// gets 400.
INSTANTIATE_TEST_SUITE_P(
    Http, StatusRules,
    ::testing::Values(
        StatusCase{"no_session", "application/json, text/event-stream", "application/json",
                   R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", false, 400},
        StatusCase{"not_acceptable", "text/html", "application/json", kInitialize, false, 406},
        StatusCase{"zero_quality", "application/json;q=0", "application/json", kInitialize, false, 406},
        StatusCase{"wrong_media_type", "application/json", "text/plain", kInitialize, false, 415},
        StatusCase{"notification", "application/json, text/event-stream", "application/json",
                   R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, 202},
        StatusCase{"client_response", "application/json, text/event-stream", "application/json",
                   R"({"jsonrpc":"2.0","id":"s-1","result":{}})", true, 202},
        StatusCase{"notification_without_session", "application/json", "application/json",
                   R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false, 400}),
    [](const auto& info) { return std::string(info.param.name); });

// A 64-character id that was never issued gets 404, just like an id whose session was ended by
// DELETE. A second DELETE of the same id gets 404, and a DELETE with no session header gets 400.
// The table ends empty.
TEST_F(LoopbackServer, UnknownAndEndedSessionsAre404) {
  EXPECT_EQ(call(std::string(64, 'a'), R"({"jsonrpc":"2.0","id":2,"method":"ping"})")->status, 404);
  std::string session = open_session();
  EXPECT_EQ(call(session, R"({"jsonrpc":"2.0","id":2,"method":"ping"})")->body, R"({"id":2,"jsonrpc":"2.0","result":{}})");
  auto ended = client_->Delete("/mcp", {{kSessionHeader, session}});
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 200);
  EXPECT_EQ(call(session, R"({"jsonrpc":"2.0","id":3,"method":"ping"})")->status, 404);
  EXPECT_EQ(client_->Delete("/mcp", {{kSessionHeader, session}})->status, 404);
  EXPECT_EQ(client_->Delete("/mcp")->status, 400);
  EXPECT_EQ(front_->transport().sessions().size(), 0u);
}

TEST_F(LoopbackServer, GetStreamIsNotOffered) {
  // Even with a valid session and an event-stream Accept, GET on /mcp is refused with 405.
  auto res = client_->Get("/mcp", {{"Accept", "text/event-stream"}, {kSessionHeader, open_session()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
}

struct BodyCase {
  const char* name;
  std::string body;
  int code;
};

class BodyRules : public LoopbackServer, public ::testing::WithParamInterface<BodyCase> {};

// When a body is refused its id cannot be read, so every answer carries a null id and an error
// message with a fixed prefix and no data member. Afterwards, a fresh session must still answer
// ping with 200.
TEST_P(BodyRules, RefusedBodiesGetAJsonRpcErrorWithNullId) {
  const auto& c = GetParam();
  auto res = call(open_session(), c.body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  json answer = body_of(res);
  EXPECT_TRUE(answer["id"].is_null());
  EXPECT_EQ(answer["error"]["code"], c.code);
  EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("fail to deserialize request body ", 0), 0u);
  EXPECT_FALSE(answer["error"].contains("data"));
  // A new session is opened so this check does not depend on the state of the one that received
  // the bad body.
  EXPECT_EQ(call(open_session(), R"({"jsonrpc":"2.0","id":9,"method":"ping"})")->status, 200);
}

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// Code -32700 covers bodies that do not parse: truncated JSON, bytes that are not valid UTF-8, and
// an empty body. Code -32600 covers bodies that parse but break the request shape: a batch array,
// a non-object, a wrong version, a non-text method, a null or fractional id, array params, or no
// method at all.
INSTANTIATE_TEST_SUITE_P(
    Http, BodyRules,
    ::testing::Values(BodyCase{"malformed", R"({"jsonrpc":"2.0","id":1,"method":)", -32700},
                      BodyCase{"invalid_utf8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\xfeng\"}", -32700},
                      BodyCase{"empty", "", -32700},
                      BodyCase{"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600},
                      BodyCase{"not_an_object", "42", -32600},
                      BodyCase{"old_version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
                      BodyCase{"method_not_text", R"({"jsonrpc":"2.0","id":1,"method":7})", -32600},
                      BodyCase{"null_id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600},
                      BodyCase{"fraction_id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600},
                      BodyCase{"array_params", R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})", -32600},
                      BodyCase{"neither", R"({"jsonrpc":"2.0","id":1})", -32600}),
    [](const auto& info) { return std::string(info.param.name); });

// Method-level and tool-level errors travel as JSON-RPC errors inside status 200, not as HTTP
// errors. For an unknown method, the message is the method name itself.
TEST_F(LoopbackServer, MethodAndToolErrorsTravelWithStatus200) {
  std::string session = open_session();
  auto unknown = call(session, R"({"jsonrpc":"2.0","id":"a","method":"prompts/get","params":{"name":"x"}})");
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(unknown->body, R"({"error":{"code":-32601,"message":"prompts/get"},"id":"a","jsonrpc":"2.0"})");
  // The name differs from a catalogue tool only in the case of its first letter, and the expected
  // error shows that tool lookup does not fold case.
  auto no_tool = call(session, R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"List_devices"}})");
  EXPECT_EQ(no_tool->body, R"({"error":{"code":-32602,"message":"tool not found"},"id":5,"jsonrpc":"2.0"})");
  auto bad_args = call(session,
                       R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"serial_read","arguments":{"duration_ms":-0}}})");
  EXPECT_EQ(bad_args->body,
            R"({"error":{"code":-32602,"message":"failed to deserialize parameters: invalid type: floating point `-0.0`, expected u64"},"id":6,"jsonrpc":"2.0"})");
}

// If each session had its own counter, the first session would count two calls and the second one.
// With period 3, that gives 0 nudges if counting starts at 1, or 2 if it starts at 0, never
// exactly 1. A nudged answer carries a second content item.
TEST_F(LoopbackServer, SessionsShareOneCallCounter) {
  std::string first = open_session(), second = open_session();
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_devices"}})";
  int nudged = 0;
  for (const auto& session : {first, second, first}) {
    json answer = body_of(call(session, list));
    if (answer["result"]["content"].size() == 2) ++nudged;
  }
  EXPECT_EQ(nudged, 1);
}

TEST_F(LoopbackServer, EventStreamAnswerWhenTheClientPrefersIt) {
  std::string session = open_session();
  // Event-stream has implied quality 1 and JSON only 0.5, so the event stream is chosen. The frame
  // is "event: message", a 3000 ms retry, one data line holding the whole answer, and a blank
  // line.
  auto res = call(session, R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"debug_stop"}})",
                  "application/json;q=0.5, text/event-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_EQ(res->body,
            "event: message\nretry: 3000\ndata: "
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"OK: no active debug session","type":"text"}],"isError":false}})"
            "\n\n");
  // Initialize can also answer as an event stream and still hands back the session id in a header.
  auto init = post(kInitialize, {}, "text/event-stream");
  EXPECT_EQ(init->get_header_value("Content-Type"), "text/event-stream");
  EXPECT_FALSE(init->get_header_value(kSessionHeader).empty());
}

TEST_F(LoopbackServer, BodyOverTheLimitIsRefused) {
  std::string session = open_session();
  // 70 KiB of filler is 71680 bytes, over the 65536-byte limit before the wrapper is even counted.
  // The refusal must not end the session, as the following ping shows.
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"serial_write","arguments":{"data":")" +
                    std::string(70 * 1024, 'x') + "\"}}}";
  auto res = call(session, big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(call(session, R"({"jsonrpc":"2.0","id":2,"method":"ping"})")->status, 200);
}

TEST_F(LoopbackServer, ProtocolVersionHeaderMustNameAVersionTheServerSpeaks) {
  std::string session = open_session();
  struct Case {
    const char* version;  // null: no header
    int status;
  };
  // A missing header, or any supported version, passes. An unknown version, a truncated one, a
  // later one, or a non-date value gets 400.
  for (const Case& c : {Case{nullptr, 200}, Case{"2025-11-25", 200}, Case{"2025-06-18", 200}, Case{"2024-11-05", 200},
                        Case{"1999-01-01", 400}, Case{"2025-11-2", 400}, Case{"2026-01-01", 400}, Case{"2.0", 400}}) {
    SCOPED_TRACE(c.version ? c.version : "(none)");
    httplib::Headers headers{{kSessionHeader, session}};
    if (c.version) headers.emplace("MCP-Protocol-Version", c.version);
    auto res = post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", headers, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, R"({"id":8,"jsonrpc":"2.0","result":{}})");
      continue;
    }
    // The refusal is a JSON-RPC error with a null id and code -32600. Its message names the bad
    // value and lists every supported version, and the list is compared exactly.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    json answer = body_of(res);
    EXPECT_TRUE(answer["id"].is_null());
    EXPECT_EQ(answer["error"]["code"], -32600);
    EXPECT_EQ(answer["error"]["message"],
              std::string("Bad Request: Unsupported protocol version: ") + c.version +
                  " (supported versions: 2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25)");
  }
  // Ending a session is refused the same way, and the session lives on.
  auto refused = client_->Delete("/mcp", {{kSessionHeader, session}, {"MCP-Protocol-Version", "1999-01-01"}});
  // The version check runs before the session is ended, so the refused DELETE leaves the table at
  // one. The same DELETE with a supported version then succeeds.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(front_->transport().sessions().size(), 1u);
  EXPECT_EQ(client_->Delete("/mcp", {{kSessionHeader, session}, {"MCP-Protocol-Version", "2025-03-26"}})->status, 200);
}

// host and origin of null mean httplib's own Host header and no Origin header. The second_ fields
// add a duplicate header of the same name.
struct GuardCase {
  const char* name;
  const char* method;
  const char* path;
  const char* host;    // null: the client's own
  const char* origin;  // null: none
  int status;
  const char* second_host = nullptr;    // sent after `host`
  const char* second_origin = nullptr;  // sent after `origin`
};

class GuardRules : public LoopbackServer, public ::testing::WithParamInterface<GuardCase> {};

// Host and Origin are checked on every route, including /health and paths that do not exist. A
// foreign Host on an unknown path gets 403, not 404, so the guard runs before routing.
TEST_P(GuardRules, HostAndOriginAreCheckedOnEveryRoute) {
  const auto& c = GetParam();
  httplib::Headers headers{{"Accept", "application/json"}};
  // httplib::Headers is a multimap, so emplacing a name twice sends two headers of that name.
  if (c.host) headers.emplace("Host", c.host);
  if (c.second_host) headers.emplace("Host", c.second_host);
  if (c.origin) headers.emplace("Origin", c.origin);
  if (c.second_origin) headers.emplace("Origin", c.second_origin);
  // Only GET and POST are used. POST sends initialize, so the allowed POST cases open a session
  // and answer 200.
  httplib::Result res = std::string(c.method) == "GET" ? client_->Get(c.path, headers)
                                                        : client_->Post(c.path, headers, kInitialize, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, c.status) << res->body;
  if (c.status == 403) {
    // A refusal must begin with the fixed "Forbidden: " prefix.
    EXPECT_EQ(res->body.rfind("Forbidden: ", 0), 0u);
  }
}

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// The host name is compared without regard to case, and bracketed IPv6 loopback is accepted. A
// name that only begins with the loopback address is refused. An Origin of "null" is refused,
// while a local Origin is accepted whatever its port. With no foreign header, an unknown path gets
// 404. Duplicates are 400 even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Http, GuardRules,
    ::testing::Values(GuardCase{"foreign_host_mcp", "POST", "/mcp", "evil.example:3010", nullptr, 403},
                      GuardCase{"foreign_host_health", "GET", "/health", "evil.example", nullptr, 403},
                      GuardCase{"foreign_host_unknown_path", "GET", "/nope", "attacker.test:80", nullptr, 403},
                      GuardCase{"localhost_name", "GET", "/health", "LOCALHOST:3010", nullptr, 200},
                      GuardCase{"ipv6_loopback", "GET", "/health", "[::1]:3010", nullptr, 200},
                      GuardCase{"look_alike_host", "GET", "/health", "127.0.0.1.evil.example", nullptr, 403},
                      GuardCase{"foreign_origin_mcp", "POST", "/mcp", nullptr, "http://evil.example", 403},
                      GuardCase{"foreign_origin_health", "GET", "/health", nullptr, "https://evil.example:443", 403},
                      GuardCase{"null_origin", "GET", "/health", nullptr, "null", 403},
                      GuardCase{"local_origin", "POST", "/mcp", nullptr, "http://localhost:6274", 200},
                      GuardCase{"unknown_path", "GET", "/nope", nullptr, nullptr, 404},
                      // Two of either are malformed, whatever the second says.
                      GuardCase{"second_host_foreign", "GET", "/health", "127.0.0.1", nullptr, 400, "evil.example"},
                      GuardCase{"second_host_foreign_mcp", "POST", "/mcp", "localhost", nullptr, 400, "evil.example"},
                      GuardCase{"second_host_same", "GET", "/health", "127.0.0.1", nullptr, 400, "127.0.0.1"},
                      GuardCase{"second_origin_foreign", "POST", "/mcp", nullptr, "http://localhost:6274", 400, nullptr,
                                "http://evil.example"},
                      GuardCase{"second_origin_same", "GET", "/health", nullptr, "http://127.0.0.1", 400, nullptr,
                                "http://127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Auth is turned on only after the base SetUp has started the server, so these tests expect the
// requirement and the stored tokens to be read as each request is handled.
class BearerRules : public LoopbackServer {
 protected:
  void SetUp() override {
    LoopbackServer::SetUp();
    env_.set("ZAV_MCP_REQUIRE_AUTH", "TRUE");
  }
  // Sends initialize with an optional Authorization header and returns the status. It dereferences
  // the result, so it expects an answer to arrive.
  int status_with(const std::optional<std::string>& authorization) {
    httplib::Headers headers{{"Accept", "application/json"}};
    if (authorization) headers.emplace("Authorization", *authorization);
    return client_->Post("/mcp", headers, kInitialize, "application/json")->status;
  }
};

// With auth required and no token stored, every /mcp request gets 401. The body is a small JSON
// text, and the WWW-Authenticate header points at the protected-resource metadata. /health lies
// outside the check and stays 200.
TEST_F(BearerRules, NoConfigurationRefusesEveryRequest) {
  auto res = client_->Post("/mcp", {{"Accept", "application/json"}}, kInitialize, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"error":"unauthorized"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("WWW-Authenticate"),
            "Bearer realm=\"zav\", resource_metadata=\"http://127.0.0.1:0/.well-known/oauth-protected-resource\"");
  EXPECT_EQ(status_with("Bearer anything"), 401);
  EXPECT_EQ(client_->Get("/health")->status, 200);
}

TEST_F(BearerRules, AConfigurationThatDoesNotParseRefusesEveryRequest) {
  ASSERT_TRUE(set_mcp_tokens("zav_at_one", "zav_rt_one").ok());
  ASSERT_EQ(status_with("Bearer zav_at_one"), 200);
  // Overwriting the config with JSON that does not parse turns a token that worked a moment ago
  // into 401. The same goes for GET and DELETE, so a broken configuration never falls back to
  // letting requests in.
  zav::test::write_file(state_.path() / "config.json", "{ \"mcp_access_token\": \"zav_at_one\", ");
  EXPECT_EQ(status_with("Bearer zav_at_one"), 401);
  EXPECT_EQ(status_with(std::nullopt), 401);
  httplib::Headers bearer{{"Authorization", "Bearer zav_at_one"}};
  EXPECT_EQ(client_->Get("/mcp", bearer)->status, 401);
  EXPECT_EQ(client_->Delete("/mcp", bearer)->status, 401);
}

// A token must match exactly. A lowercase scheme, a doubled space, an empty token, a prefix of the
// token or a longer string are all refused. The platform token is accepted as well, and storing
// new MCP tokens makes the old access token fail.
TEST_F(BearerRules, AcceptsExactlyTheStoredTokens) {
  ASSERT_TRUE(set_mcp_tokens("zav_at_one", "zav_rt_one").ok());
  EXPECT_EQ(status_with("Bearer zav_at_one"), 200);
  EXPECT_EQ(status_with(std::nullopt), 401);
  EXPECT_EQ(status_with("bearer zav_at_one"), 401);
  EXPECT_EQ(status_with("Bearer  zav_at_one"), 401);
  EXPECT_EQ(status_with("Bearer "), 401);
  EXPECT_EQ(status_with("Bearer zav_at_on"), 401);
  EXPECT_EQ(status_with("Bearer zav_at_one2"), 401);
  EXPECT_EQ(client_->Get("/mcp")->status, 401);  // every method of /mcp is checked
  ASSERT_TRUE(set_platform_tokens("platform-token", "r").ok());
  EXPECT_EQ(status_with("Bearer platform-token"), 200);
  ASSERT_TRUE(set_mcp_tokens("zav_at_two", "zav_rt_two").ok());
  EXPECT_EQ(status_with("Bearer zav_at_one"), 401);
  EXPECT_EQ(status_with("Bearer zav_at_two"), 200);
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

TEST(AnswerForm, FollowsTheAcceptHeader) {
  struct Case {
    const char* accept;
    AnswerForm form;
  };
  for (const Case& c : {Case{"application/json, text/event-stream", AnswerForm::json},
                        Case{"text/event-stream", AnswerForm::event_stream},
                        Case{"text/event-stream, application/json;q=0.9", AnswerForm::event_stream},
                        Case{"*/*", AnswerForm::json}, Case{"", AnswerForm::json},
                        Case{"application/*;q=0.2, text/*;q=0.1", AnswerForm::json},
                        Case{"text/html, image/png", AnswerForm::not_acceptable},
                        Case{"application/json;q=0", AnswerForm::not_acceptable}}) {
    EXPECT_EQ(choose_answer_form(c.accept), c.form) << c.accept;
  }
}

// A handler whose tool calls take a while, to see the event stream kept alive.
class SlowHandler : public McpHandler {
 public:
  // A minimal handler. Every tool call sleeps 400 ms and returns empty content, and task-based
  // invocation is forbidden for every tool.
  nlohmann::json get_server_info() override { return {{"serverInfo", {{"name", "slow"}}}}; }
  nlohmann::json list_tools() override { return nlohmann::json::array(); }
  std::optional<TaskSupport> find_tool_task_support(const std::string&) override { return TaskSupport::forbidden; }
  ToolAnswer call_tool(const std::string&, nlohmann::json*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return nlohmann::json{{"content", nlohmann::json::array()}};
  }
};

TEST(EventStream, LongCallsAreKeptAliveUntilTheAnswer) {
  HttpFrontSettings settings;
  // With a 50 ms keep-alive against a 400 ms call, several keep-alive comments go out before the
  // answer.
  settings.transport.sse_keep_alive = std::chrono::milliseconds(50);
  HttpFront front("127.0.0.1", 0, [] { return std::make_shared<SlowHandler>(); }, settings);
  ASSERT_TRUE(front.bind().ok());
  std::thread serving([&] { (void)front.serve(); });
  httplib::Client client("127.0.0.1", front.bound_port());
  auto init = client.Post("/mcp", {{"Accept", "application/json"}}, kInitialize, "application/json");
  ASSERT_TRUE(init);
  auto res = client.Post("/mcp", {{"Accept", "text/event-stream"}, {kSessionHeader, init->get_header_value(kSessionHeader)}},
                         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})", "application/json");
  // Post is synchronous, so the whole body has already arrived when the server is stopped.
  front.stop();
  serving.join();
  ASSERT_TRUE(res);
  // The body must start with an event-stream comment line, which clients ignore, and end with the
  // single message event.
  EXPECT_EQ(res->body.rfind(": keep-alive\n\n", 0), 0u) << res->body;
  const std::string event = "event: message\nretry: 3000\ndata: {\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[]}}\n\n";
  // Guards the substr below, whose start would underflow on a body shorter than the event.
  ASSERT_GE(res->body.size(), event.size());
  EXPECT_EQ(res->body.substr(res->body.size() - event.size()), event);
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

// A handler whose tool fails with an exception, as a broken tool would.
class ThrowingHandler : public SlowHandler {
 public:
  // Inherits the rest of SlowHandler; only tool calls differ, failing with an exception.
  ToolAnswer call_tool(const std::string&, nlohmann::json*) override {
    throw std::runtime_error("tool broke");
  }
};

// The exception becomes a -32603 error whose message includes the exception text, in both answer
// forms. The same session still answers ping afterwards, so one failed call does not end the
// session or the server.
TEST(ToolFault, EndsOnlyItsOwnRequest) {
  HttpFront front("127.0.0.1", 0, [] { return std::make_shared<ThrowingHandler>(); });
  ASSERT_TRUE(front.bind().ok());
  std::thread serving([&] { (void)front.serve(); });
  httplib::Client client("127.0.0.1", front.bound_port());
  auto init = client.Post("/mcp", {{"Accept", "application/json"}}, kInitialize, "application/json");
  ASSERT_TRUE(init);
  httplib::Headers session{{kSessionHeader, init->get_header_value(kSessionHeader)}};
  const char* call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x"}})";
  std::vector<std::string> bodies;
  for (const char* accept : {"application/json", "text/event-stream"}) {
    httplib::Headers headers = session;
    headers.emplace("Accept", accept);
    auto res = client.Post("/mcp", headers, call, "application/json");
    // A placeholder text stands in for a missing answer, so the comparison below fails with a
    // readable body instead of dereferencing an empty result.
    bodies.push_back(res ? res->body : "<no answer>");
  }
  // session holds only the session header, so begin() reads its value.
  auto ping = client.Post("/mcp", httplib::Headers{{kSessionHeader, session.begin()->second}, {"Accept", "application/json"}},
                          R"({"jsonrpc":"2.0","id":4,"method":"ping"})", "application/json");
  front.stop();
  serving.join();
  const std::string error = R"({"error":{"code":-32603,"message":"internal error: tool broke"},"id":3,"jsonrpc":"2.0"})";
  EXPECT_EQ(bodies[0], error);
  EXPECT_EQ(bodies[1], "event: message\nretry: 3000\ndata: " + error + "\n\n");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"id":4,"jsonrpc":"2.0","result":{}})");
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

// "[::1]" is how a URL writes the IPv6 loopback; the server binds it like "::1".
TEST(HttpFrontBind, BracketedIpv6HostIsServed) {
  // Skipped where no IPv6 loopback can be bound, so the test does not fail on hosts without one.
  if (!platform::check_tcp_bindable("::1", 0).ok()) GTEST_SKIP() << "no IPv6 loopback here";
  HttpFront front("[::1]", 0, [] { return std::make_shared<McpServer>(); });
  Status bound = front.bind();
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  std::thread serving([&] { (void)front.serve(); });
  httplib::Client client("::1", front.bound_port());
  // The client connects to the bare address but sends the bracketed form with the port as Host,
  // which the host guard must accept.
  auto health = client.Get("/health", {{"Host", "[::1]:" + std::to_string(front.bound_port())}});
  front.stop();
  serving.join();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"ok":true,"service":"zav"})");
}

}  // namespace
}  // namespace zav::mcp

namespace zav::mcp {
namespace {

// Tools named "slow..." may block; the rest answer from memory.
class SortingHandler : public SlowHandler {
 public:
  // Each tool answers with its own name as text, so a test can tell which call produced a body. A
  // name starting with "slow" may block; rfind at position 0 is a prefix test.
  ToolAnswer call_tool(const std::string& name, nlohmann::json*) override {
    return nlohmann::json{{"content", nlohmann::json::array({{{"type", "text"}, {"text", name}}})}};
  }
  bool tool_may_block(const std::string& name) override { return name.rfind("slow", 0) == 0; }
};

// Opens a session with an initialize request; `init` keeps the request, its
// session id comes back (empty when none was given).
std::string open_session(StreamableHttpTransport& transport, HttpRequest& init) {
  // Drives the transport in-process, with no HTTP. The filled-in init serves callers as a
  // template: copying it keeps the method, and they replace only the headers and body.
  init.method = "POST";
  init.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  init.body = kInitialize;
  HttpResponse opened;
  // handle fills the response in place. The session id is then read from its header list.
  transport.handle(init, opened);
  EXPECT_EQ(opened.status, 200);
  for (const auto& [name, value] : opened.headers)
    if (name == kSessionHeader) return value;
  return "";
}

// Room for an answer, granted whatever its size.
const AnswerRoom kAnyRoom = [](size_t) { return true; };

// A fast tool is answered inline in either form. A tool that may block gets status 200, an empty
// body and deferred work. A name that is not text fails as an unknown method, answered at once.
TEST(ToolCallPlacement, OnlyCallsThatMayBlockAreLeftForThePool) {
  StreamableHttpTransport transport([] { return std::make_shared<SortingHandler>(); });
  HttpRequest init;
  const std::string session = open_session(transport, init);
  ASSERT_FALSE(session.empty());

  struct Case {
    const char* accept;
    const char* params;
    bool deferred;
    std::string body;  // when answered at once
  };
  const std::string fast = R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"fast","type":"text"}]}})";
  const std::string nameless = R"({"error":{"code":-32601,"message":"tools/call"},"id":5,"jsonrpc":"2.0"})";
  for (const Case& c : {Case{"application/json", R"({"name":"fast"})", false, fast},
                        Case{"text/event-stream", R"({"name":"fast"})", false,
                             "event: message\nretry: 3000\ndata: " + fast + "\n\n"},
                        Case{"application/json", R"({"name":"slow_flash"})", true, ""},
                        Case{"text/event-stream", R"({"name":"slow_flash"})", true, ""},
                        Case{"application/json", R"({"name":7})", false, nameless}}) {
    // Copied from init so the method stays POST; headers and body are then replaced for this case.
    HttpRequest request = init;
    request.headers = {{"Accept", c.accept}, {"Content-Type", "application/json"}, {kSessionHeader, session}};
    request.body = std::string(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":)") + c.params + "}";
    HttpResponse response;
    transport.handle(request, response);
    EXPECT_EQ(response.status, 200) << c.params;
    // deferred is a callable: empty when the answer is already in body, set when the call was left
    // for the pool.
    EXPECT_EQ(static_cast<bool>(response.deferred), c.deferred) << c.accept << " " << c.params;
    if (c.deferred) {
      EXPECT_TRUE(response.body.empty());
      // Calling the deferred work runs the tool and returns the finished answer.
      EXPECT_EQ(response.deferred(kAnyRoom).find(R"("text":"slow_flash")") != std::string::npos, true);
    } else {
      EXPECT_EQ(response.body, c.body) << c.accept << " " << c.params;
    }
  }
}

// A session whose only activity is a call that waits or runs past the idle
// time keeps its place in a full table, in either answer form; its call's
// end counts as a use too.
TEST(ToolCallPlacement, ASessionKeepsItsPlaceWhileItsCallWaitsAndRuns) {
  using namespace std::chrono_literals;
  // One place and a 2 s idle time, so any newcomer needs the only session to give up its place.
  for (const char* accept : {"application/json", "text/event-stream"}) {
    SCOPED_TRACE(accept);
    TransportSettings settings;
    settings.sessions = SessionLimits{1, 2s};
    StreamableHttpTransport transport([] { return std::make_shared<SortingHandler>(); }, settings);
    HttpRequest init;
    const std::string session = open_session(transport, init);
    ASSERT_FALSE(session.empty());
    // A copy of init carries no session header, so each newcomer is a fresh initialize. It gets
    // 503 while the table is full and 200 once there is room.
    auto newcomer = [&] {
      HttpRequest request = init;
      HttpResponse response;
      transport.handle(request, response);
      return response.status;
    };

    HttpRequest call = init;
    call.headers = {{"Accept", accept}, {"Content-Type", "application/json"}, {kSessionHeader, session}};
    call.body = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"slow_flash"}})";
    // The response lives on the heap so its deferred work can be destroyed at a chosen moment,
    // ending the call.
    auto response = std::make_unique<HttpResponse>();
    transport.handle(call, *response);
    ASSERT_TRUE(response->deferred);
    // 2.3 s is past the 2 s idle time, yet the only activity was a call still waiting, so the
    // session keeps its place.
    std::this_thread::sleep_for(2300ms);
    EXPECT_EQ(newcomer(), 503) << "the session of a call still to run gave up its place";
    EXPECT_NE(response->deferred(kAnyRoom).find(R"("text":"slow_flash")"), std::string::npos);
    // Resetting the response ends the call, which counts as a use at this moment. Another 2.3 s of
    // idleness then lets the newcomer take the place.
    response.reset();  // the work is over
    EXPECT_EQ(newcomer(), 503) << "the call's end was no use of its session";
    std::this_thread::sleep_for(2300ms);
    EXPECT_EQ(newcomer(), 200);
  }
}

// Every tool may block; "quick..." tools can still answer without waiting.
class QuickHandler : public SortingHandler {
 public:
  // Every tool may block, but try_call_tool answers at once for names starting with "quick" and
  // declines the rest. tries counts every attempt.
  bool tool_may_block(const std::string&) override { return true; }
  std::optional<ToolAnswer> try_call_tool(const std::string& name, const nlohmann::json* arguments) override {
    ++tries;
    if (name.rfind("quick", 0) != 0) return std::nullopt;
    // The tool takes a non-const pointer while the arguments arrive const, so they are copied. A
    // null pointer stays null.
    nlohmann::json given = arguments ? *arguments : nlohmann::json();
    return call_tool(name, arguments ? &given : nullptr);
  }
  int tries = 0;
};

TEST(ToolCallPlacement, ACallThatMayBlockIsAnsweredAtOnceWhenItNeedNotWait) {
  auto handler = std::make_shared<QuickHandler>();
  // The factory hands out one shared handler, so the test can read its tries counter after each
  // call.
  StreamableHttpTransport transport([handler] { return handler; });
  HttpRequest init;
  const std::string session = open_session(transport, init);
  ASSERT_FALSE(session.empty());

  struct Case {
    const char* accept;
    const char* name;
    bool deferred;
  };
  for (const Case& c : {Case{"application/json", "quick_stop", false}, Case{"text/event-stream", "quick_stop", false},
                        Case{"application/json", "slow_flash", true}, Case{"text/event-stream", "slow_flash", true}}) {
    HttpRequest request = init;
    request.headers = {{"Accept", c.accept}, {"Content-Type", "application/json"}, {kSessionHeader, session}};
    request.body = std::string(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")") + c.name + "\"}}";
    HttpResponse response;
    int tries_before = handler->tries;
    transport.handle(request, response);
    // Every call, fast or slow, tries the tool exactly once. A tool that declines is then
    // deferred, not tried again inline.
    EXPECT_EQ(handler->tries, tries_before + 1) << c.name;
    EXPECT_EQ(static_cast<bool>(response.deferred), c.deferred) << c.accept << " " << c.name;
    const std::string text = std::string(R"("text":")") + c.name + "\"";
    // The answer of a deferred call comes from running its work; an inline answer is already in
    // body. Either way it names the tool.
    std::string body = c.deferred ? response.deferred(kAnyRoom) : response.body;
    EXPECT_NE(body.find(text), std::string::npos) << body;
    if (std::string(c.accept) == "text/event-stream") {
      EXPECT_EQ(body.rfind("event: message\nretry: 3000\ndata: {", 0), 0u);
    }
  }
  // The task check still comes first: a task request never reaches the tool.
  HttpRequest task = init;
  // The task member is checked before the tool is tried. tries stays the same, nothing is
  // deferred, and the answer is a -32602 error.
  task.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {kSessionHeader, session}};
  task.body = R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"quick_stop","task":{}}})";
  HttpResponse refused;
  int tries_before = handler->tries;
  transport.handle(task, refused);
  EXPECT_EQ(handler->tries, tries_before);
  EXPECT_FALSE(refused.deferred);
  EXPECT_EQ(refused.body, R"({"error":{"code":-32602,"message":"Tool does not support task-based invocation"},"id":6,"jsonrpc":"2.0"})");
}

}  // namespace
}  // namespace zav::mcp
