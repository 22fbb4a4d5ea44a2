// A scripted session with a real `zav mcp` on a free loopback port: the
// protocol's own requests, every tool of tools/list called on a success path
// where a stand-in allows it and on an error path, with the bench policy and
// the nudges on; then raw requests to the server's HTTP front.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "differential/cloud_standins.h"
#include "differential/policy_seed.h"
#include "support/emulated_stm32.h"
#include "support/fake_sysfs.h"
#include "support/fake_tools.h"
#include "support/pty_pair.h"
#include "support/server_child.h"

namespace zav::difftest {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The protocol version initialize asks for; it is also sent in the MCP-Protocol-Version header of
// every later post and of the DELETE.
const char* kProtocol = "2025-11-25";

std::string crash(const std::string& fixture) {
  return test::read_file(test::fixtures_dir() / "esp32_crashes" / fixture);
}

// The answer to one HTTP request as the transcript shows it: status, headers
// and the body, JSON indented with its keys in the order they came.
void log_answer(CaseRun& run, const httplib::Result& res) {
  // A request that got no answer has no status, so httplib's error name is logged in its place and
  // the attempt still appears.
  if (!res) {
    run.line("  ← no answer (" + httplib::to_string(res.error()) + ")");
    return;
  }
  run.line("  ← " + std::to_string(res->status));
  for (const auto& [name, value] : res->headers) run.line("    " + name + ": " + value);
  if (res->body.empty()) return;
  // Parsed without exceptions; the false argument marks bad JSON as discarded. ordered_json keeps
  // the server's key order, so a change in that order shows as a difference.
  ordered body = ordered::parse(res->body, nullptr, false);
  // A body that is not JSON, such as an event stream or plain text, is shown exactly as it came.
  if (body.is_discarded()) {
    run.raw(bar_block(res->body, "    "));
    return;
  }
  // dump never ends with a newline; adding one keeps bar_block from appending its no-newline note
  // under every JSON body.
  run.raw(bar_block(body.dump(2) + "\n", "    "));
  // The tool's texts once more as the agent reads them.
  if (body.contains("result") && body["result"].is_object() && body["result"].contains("content")) {
    int i = 0;
    // Each content item is numbered from 0. Its text, when it is a string, is shown unescaped, so
    // multi-line tool output reads as separate lines.
    for (const auto& item : body["result"]["content"]) {
      run.line("    text " + std::to_string(i++) + ":");
      if (item.contains("text") && item["text"].is_string())
        run.raw(bar_block(item["text"].get<std::string>(), "      "));
    }
  }
}

// One MCP client over HTTP for a case. initialize must come first: it stores the session id, which
// post, request and call then send. Ids rise by one per message, starting at 1. Every request is
// counted into the case's Counts. The tools called are recorded, so the session can report the
// listed tools it missed.
class Session {
 public:
  Session(CaseRun& run, uint16_t port) : run_(run), client_("127.0.0.1", port) {
    // The three-minute read limit gives slow calls time to answer before the client gives up, such
    // as a compile or a 60-second complete_authentication.
    client_.set_read_timeout(std::chrono::minutes(3));
    client_.set_connection_timeout(std::chrono::seconds(10));
  }

  // Posts one JSON-RPC message as text; `session` false leaves the session header off.
  httplib::Result post(const std::string& what, const std::string& body, bool session = true,
                       const std::string& accept = "application/json", const std::string& id_override = "") {
    httplib::Headers headers{{"Accept", accept}, {"MCP-Protocol-Version", kProtocol}};
    // An override sends a chosen id in place of the real one; the case uses this to test a session
    // the server never issued.
    std::string sid = id_override.empty() ? session_ : id_override;
    if (session && !sid.empty()) headers.emplace("Mcp-Session-Id", sid);
    run_.line("→ POST /mcp  " + what + (session ? "" : "  (no session header)") +
              (id_override.empty() ? "" : "  (session " + id_override + ")"));
    run_.raw(bar_block(body + "\n", "    "));
    // Counted before sending, so a request that gets no answer still counts.
    ++run_.counts().mcp_requests;
    auto res = client_.Post("/mcp", headers, body, "application/json");
    log_answer(run_, res);
    return res;
  }

  httplib::Result request(const std::string& method, const json& params, bool session = true) {
    // A null params leaves the member out altogether; protocol_requests uses this to send a ping
    // with no params.
    json message = {{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return post(method, message.dump(), session);
  }

  httplib::Result call(const std::string& tool, const json& arguments) {
    ++run_.counts().tool_calls;
    // Feeds the "not called" line that mcp_session prints after tools/list has been compared.
    called_.insert(tool);
    json message = {{"jsonrpc", "2.0"},
                    {"id", next_id_++},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    return post("tools/call " + tool, message.dump());
  }

  bool initialize() {
    json message = {{"jsonrpc", "2.0"},
                    {"id", next_id_++},
                    {"method", "initialize"},
                    {"params",
                     {{"protocolVersion", kProtocol},
                      {"capabilities", json::object()},
                      {"clientInfo", {{"name", "zav-transcript"}, {"version", "1"}}}}}};
    // The session id is only known from the answer: it is registered before
    // anything is written, so the log shows the placeholder throughout.
    auto res =
        client_.Post("/mcp", {{"Accept", "application/json, text/event-stream"}}, message.dump(), "application/json");
    // The id is registered with the normaliser before anything is logged, so even this request's
    // logged answer headers show <SESSION>.
    if (res) {
      session_ = res->get_header_value("Mcp-Session-Id");
      run_.normaliser().literal(session_, "<SESSION>");
    }
    run_.line("→ POST /mcp  initialize");
    run_.raw(bar_block(message.dump() + "\n", "    "));
    ++run_.counts().mcp_requests;
    log_answer(run_, res);
    // Without an answer, or without an id header, session_ stays empty and this returns false. The
    // case then stops with a harness error.
    return res && res->status == 200 && !session_.empty();
  }

  httplib::Result end_session() {
    run_.line("→ DELETE /mcp");
    ++run_.counts().mcp_requests;
    // The DELETE carries the stored id. The ping that mcp_session posts afterwards then shows how
    // the server treats an ended session.
    auto res = client_.Delete("/mcp", {{"Mcp-Session-Id", session_}, {"MCP-Protocol-Version", kProtocol}});
    log_answer(run_, res);
    return res;
  }

  const std::set<std::string>& called() const { return called_; }
  const std::string& session() const { return session_; }

 private:
  CaseRun& run_;
  httplib::Client client_;
  std::string session_;
  int next_id_ = 1;
  std::set<std::string> called_;
};

// A request written byte for byte and the answer read until the server closes.
void raw_request(CaseRun& run, uint16_t port, const std::string& what, const std::string& request) {
  run.line("→ raw: " + what);
  run.raw(bar_block(request, "    "));
  ++run.counts().raw_requests;
  // A plain socket rather than httplib, so malformed requests and ones with a foreign Host go out
  // exactly as written.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A 20-second receive limit keeps a server that never closes from blocking the case. When it
  // runs out, recv fails and whatever arrived so far is logged.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  // If the connect fails or the send is short, nothing is read and the answer is logged empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until recv returns 0 (the server closed) or fails. The requests ask for Connection:
    // close, so a working server ends the loop.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  run.line("  ← raw answer:");
  run.raw(bar_block(answer, "    "));
}

std::string http(const std::string& method, const std::string& path, uint16_t port,
                 const std::vector<std::string>& headers = {}, const std::string& body = "") {
  // Writes the request in HTTP/1.1 wire form, with CRLF line ends and the loopback Host with the
  // port.
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // Content-Length goes on any body and on every POST, so a POST with no body says 0.
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Connection: close always comes last among the headers, so raw_request's read ends when the
  // server closes.
  text += "Connection: close\r\n\r\n" + body;
  return text;
}

// Waits until policy.json has stayed the same for a second: the server saves
// it on a writer thread of its own after the calls are answered.
void wait_for_policy_file(const Sandbox& s) {
  fs::path file = s.bench.state() / "policy.json";
  std::string last = test::read_file(file);
  auto quiet_since = std::chrono::steady_clock::now();
  // Checks every 100 ms for at most 60 s, and any change restarts the one-second quiet period. If
  // the file never settles, the wait just ends and the log shows whatever is there.
  for (auto give_up = quiet_since + 60s; std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(100ms);
    std::string now = test::read_file(file);
    if (now != last) {
      last = now;
      quiet_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quiet_since > 1s) {
      return;
    }
  }
}

// The files the calls name, made before the server starts.
struct Inputs {
  // The failing sketch is named by the folder that holds failing.ino, found through parent_path of
  // the written file. missing is a path under the sandbox root that nothing creates.
  explicit Inputs(Sandbox& s)
      : blink(test::copy_sketch_fixture(s.bench, "blink").string()),
        failing(s.write("work/failing/failing.ino",
                        "#error the sensor header is missing\nvoid setup() {}\nvoid loop() {}\n")
                    .parent_path()
                    .string()),
        port_file(test::fake_port_file(s.bench).string()),
        image(s.write("fw.bin", "firmware image").string()),
        missing((s.bench.root() / "missing").string()) {}
  std::string blink, failing, port_file, image, missing;
};

// Calls the tools in groups whose order matters. The platform calls need the signed-in config; the
// sign-in group changes the stored tokens; the offline group reads back the config those calls
// left. Most groups pair success paths with error paths, such as missing or mistyped arguments.
void tool_calls(Session& mcp, Sandbox& s, const Inputs& in, CloudStandins& cloud, test::PtyPair& board) {
  const std::string& blink = in.blink;
  const std::string& failing = in.failing;
  const std::string& port_file = in.port_file;
  const std::string& image = in.image;
  const std::string& missing = in.missing;

  // The bench: the first brownout is a state the policy knows a repair for.
  board.send(crash("brownout.log"));
  mcp.call("serial_read", {{"duration_ms", 600}, {"port", board.port()}});
  board.send("boot ok\nloop 1\n");
  mcp.call("serial_read", {{"duration_ms", 400}, {"port", board.port()}});
  // Error paths: a port that does not exist, a duration given as a string, and no port at all.
  mcp.call("serial_read", {{"duration_ms", 100}, {"port", missing}});
  mcp.call("serial_read", {{"duration_ms", "long"}});
  mcp.call("serial_write", {{"data", "hello board\n"}, {"port", board.port()}, {"baud", 115200}});
  // serial_write without data, then without a port.
  mcp.call("serial_write", {{"port", board.port()}});
  mcp.call("serial_write", {{"data", "x"}});
  mcp.call("reset_device", {{"port", board.port()}});
  mcp.call("reset_device", json::object());
  mcp.call("list_devices", json::object());
  // /dev/ttyACM0 is the board that mcp_session enrolls in the fake sysfs tree, with USB ids 2341
  // and 0043.
  mcp.call("get_device_info", {{"port", "/dev/ttyACM0"}});
  mcp.call("get_device_info", json::object());
  mcp.call("get_device_info", {{"port", missing}});

  // Builds with the fake tools (stand-in images for the ESP32).
  mcp.call("compile", {{"sketch", blink}, {"board", "esp32dev"}});
  // Inline code instead of a sketch folder. The next calls are a sketch that fails to build, no
  // arguments, and a missing sketch.
  mcp.call("compile", {{"code", "void setup() {}\nvoid loop() {}\n"}, {"board", "esp32dev"}});
  mcp.call("compile", {{"sketch", failing}, {"board", "esp32dev"}});
  mcp.call("compile", json::object());
  mcp.call("compile", {{"sketch", missing}, {"board", "uno"}});
  // port_file is the port the fake tools accept. The later calls are flash without a port and
  // flash with a board given as a number.
  mcp.call("flash", {{"sketch", blink}, {"board", "esp32dev"}, {"port", port_file}});
  mcp.call("flash", {{"sketch", blink}, {"board", "esp32dev"}});
  mcp.call("flash", {{"sketch", blink}, {"board", 7}});

  // The local crash classifier.
  mcp.call("diagnose", {{"serial_output", crash("load_prohibited_null.log")}});
  mcp.call("diagnose", {{"serial_output", "boot ok\n"}});
  mcp.call("diagnose", json::object());
  // The capture path, pointed at a port that does not exist.
  mcp.call("diagnose", {{"capture_ms", 200}, {"port", missing}});

  // The platform, signed in.
  mcp.call("auth_status", json::object());
  // Deploys to the lab group with two device types and at most two in flight. The next calls are a
  // version written as "v1.2", a missing image, and no image path.
  mcp.call("ota_deploy", {{"bin_path", image},
                          {"version", "1.1.0"},
                          {"group", "lab"},
                          {"device_types", {"esp32", "esp32s3"}},
                          {"max_in_flight", 2}});
  mcp.call("ota_deploy", {{"bin_path", image}, {"version", "v1.2"}, {"group", "lab"}});
  mcp.call("ota_deploy", {{"bin_path", missing}, {"version", "1.2.0"}, {"group", "lab"}});
  mcp.call("ota_deploy", {{"version", "1.2.0"}});
  mcp.call("ota_status", json::object());
  mcp.call("ota_status", {{"deployment_id", "dep-1-7c1e9a40"}});
  mcp.call("ota_status", {{"deployment_id", "dep-404"}});
  mcp.call("ota_deployments", json::object());
  mcp.call("ota_devices", json::object());
  mcp.call("fleet_status", json::object());
  mcp.call("fleet_status", {{"deployment_id", "dep-1-7c1e9a40"}});
  // A repair request with the fixed crash line, then one with no arguments.
  mcp.call("repair", {{"serial_output", kCrashLine}, {"build_id", "b1d"}, {"board", "esp32:esp32:esp32"}});
  mcp.call("repair", json::object());
  // Expiring the access tokens makes the next call meet a stale token. What the program does with
  // the refresh token then shows in the transcript.
  cloud.platform.expire_access_tokens();
  mcp.call("ota_devices", json::object());
  // Two 500 answers in turn: a plain error, then one whose message asks the user to sign in again.
  // This shows whether the two are reported differently.
  cloud.platform.answer_next("/api/ota/deployments", 500, R"({"error":"db down"})");
  mcp.call("ota_deployments", json::object());
  cloud.platform.answer_next("/api/ota/deployments", 500,
                             R"({"error":"token revoked — please run `zav auth login` again"})");
  mcp.call("ota_deployments", json::object());

  // Signing out and in again.
  mcp.call("auth_logout", json::object());
  // With no session, the platform tools and repair show their signed-out answers.
  mcp.call("auth_status", json::object());
  mcp.call("ota_devices", json::object());
  mcp.call("fleet_status", json::object());
  mcp.call("repair", {{"serial_output", kCrashLine}});
  // Sign-in with a wrong password, with no password, and with the right one. auth_clear then
  // removes the session again.
  mcp.call("authenticate", {{"email", kEmail}, {"password", "wrong"}});
  mcp.call("authenticate", {{"email", kEmail}});
  mcp.call("authenticate", {{"email", kEmail}, {"password", kPassword}});
  mcp.call("auth_status", json::object());
  mcp.call("auth_clear", json::object());
  mcp.call("auth_status", json::object());
  mcp.call("complete_authentication", {{"timeout", 1}});
  mcp.call("authenticate", json::object());
  mcp.call("complete_authentication", {{"timeout", 60}});
  mcp.call("auth_status", json::object());
  mcp.call("auth_reconnect", {{"email", kEmail}, {"password", kPassword}});
  mcp.call("auth_reconnect", {{"email", kEmail}, {"password", "wrong"}});
  // A timeout given as a string is a parameter error.
  mcp.call("complete_authentication", {{"timeout", "soon"}});

  // Offline by config.json, read at every call.
  json config = json::parse(test::read_file(s.bench.config_file()));
  config["offline"] = true;
  s.write_config(config);
  for (const char* tool : {"ota_devices", "ota_status", "ota_deployments", "fleet_status"})
    mcp.call(tool, json::object());
  mcp.call("ota_deploy", {{"bin_path", image}, {"version", "1.1.0"}, {"group", "lab"}});
  mcp.call("repair", {{"serial_output", kCrashLine}});

  // Debugging without a session: every debug tool, and the parameter errors
  // that come before the session is looked at.
  const std::pair<const char*, json> without_session[] = {
      {"debug_start", json::object()},
      {"debug_start", {{"elf", missing + ".elf"}, {"board", "esp32dev"}}},
      {"debug_stop", json::object()},
      {"get_session_info", json::object()},
      {"get_call_stack", json::object()},
      {"get_variables", json::object()},
      {"get_variables", {{"frame", "top"}}},
      {"expand_variable", {{"expression", "counter"}}},
      {"expand_variable", json::object()},
      {"get_registers", json::object()},
      {"get_memory", {{"address", "0x20000000"}, {"count", 16}}},
      {"get_memory", json::object()},
      {"evaluate", {{"expression", "1 + 1"}}},
      {"evaluate", json::object()},
      {"set_breakpoint", {{"location", "loop"}}},
      {"set_breakpoint", json::object()},
      {"pause_execution", json::object()},
      {"continue_execution", json::object()},
      {"step", json::object()},
      {"step", {{"kind", "sideways"}}},
      {"gdb_command", {{"command", "info registers"}}},
      {"gdb_command", json::object()},
  };
  // Each pair is one call. Some tools appear twice: once with usable arguments and once without.
  for (const auto& [tool, arguments] : without_session) mcp.call(tool, arguments);
}

// Protocol edges, sent after the tools: unknown methods and tools, malformed params, a
// notification, bad JSON, a null id, a batch, a second initialize, and session and Accept header
// cases. The fixed ids from 900 keep these apart from the Session's counter.
void protocol_requests(Session& mcp, uint16_t port) {
  mcp.request("ping", json::object());
  // nullptr leaves params out of the message entirely.
  mcp.request("ping", nullptr);
  mcp.request("no/such/method", json::object());
  mcp.post("tools/call of an unknown tool",
           R"({"jsonrpc":"2.0","id":900,"method":"tools/call","params":{"name":"no_such_tool","arguments":{}}})");
  mcp.post("tools/call without a name",
           R"({"jsonrpc":"2.0","id":901,"method":"tools/call","params":{"arguments":{}}})");
  mcp.post("tools/call with arguments that are not an object",
           R"({"jsonrpc":"2.0","id":902,"method":"tools/call","params":{"name":"diagnose","arguments":"crash"}})");
  mcp.post("tools/call with params that are not an object",
           R"({"jsonrpc":"2.0","id":903,"method":"tools/call","params":[1,2]})");
  mcp.post("tools/call without arguments",
           R"({"jsonrpc":"2.0","id":904,"method":"tools/call","params":{"name":"auth_status"}})");
  mcp.post(
      "tools/call asking for a task",
      R"({"jsonrpc":"2.0","id":905,"method":"tools/call","params":{"name":"auth_status","arguments":{},"task":{"ttl":1000}}})");
  mcp.post("tools/list with a cursor", R"({"jsonrpc":"2.0","id":906,"method":"tools/list","params":{"cursor":"x"}})");
  mcp.post("a notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  // Cut-off JSON, to show the answer to a parse error.
  mcp.post("a body that is not JSON", "{\"jsonrpc\": \"2.0\", ");
  mcp.post("a request without an id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
  mcp.post("a batch", R"([{"jsonrpc":"2.0","id":907,"method":"ping"}])");
  mcp.post(
      "a second initialize in the session",
      R"({"jsonrpc":"2.0","id":908,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  // session false leaves the header off even though a session exists.
  mcp.post("ping without the session header", R"({"jsonrpc":"2.0","id":909,"method":"ping"})", false);
  mcp.post("ping in an unknown session", R"({"jsonrpc":"2.0","id":910,"method":"ping"})", true, "application/json",
           "no-such-session");
  // An Accept of text/html alone, to show how a request that refuses both JSON and event streams
  // is answered.
  mcp.post("ping accepting only text/html", R"({"jsonrpc":"2.0","id":911,"method":"ping"})", true, "text/html");
  (void)port;
}

// The HTTP front beyond /mcp: health, OAuth discovery, registration, authorization, token and
// callback paths, an unknown path, and /mcp with bad headers or methods. Each request asks the
// server to close the connection.
void raw_requests(CaseRun& run, uint16_t port) {
  raw_request(run, port, "GET /health", http("GET", "/health", port));
  raw_request(run, port, "GET /.well-known/oauth-protected-resource",
              http("GET", "/.well-known/oauth-protected-resource", port));
  raw_request(run, port, "GET /.well-known/oauth-authorization-server",
              http("GET", "/.well-known/oauth-authorization-server", port));
  raw_request(run, port, "POST /oauth/register with a body that is not JSON",
              http("POST", "/oauth/register", port, {"Content-Type: application/json"}, "{not json"));
  raw_request(run, port, "POST /oauth/register without redirect URIs",
              http("POST", "/oauth/register", port, {"Content-Type: application/json"}, R"({"client_name":"x"})"));
  raw_request(run, port, "GET /oauth/authorize without parameters", http("GET", "/oauth/authorize", port));
  raw_request(run, port, "POST /oauth/token with a bad grant",
              http("POST", "/oauth/token", port, {"Content-Type: application/x-www-form-urlencoded"},
                   "grant_type=password&code=x"));
  raw_request(run, port, "GET /oauth/callback of an unknown login", http("GET", "/oauth/callback/nobody", port));
  raw_request(run, port, "GET of an unknown path", http("GET", "/no/such/path", port));
  // Written by hand because http() always sends the loopback Host. Content-Length 40 is the byte
  // length of the ping body.
  raw_request(run, port, "POST /mcp with a foreign Host",
              "POST /mcp HTTP/1.1\r\nHost: evil.example.com\r\nAccept: application/json\r\nContent-Type: "
              "application/json\r\nContent-Length: 40\r\nConnection: close\r\n\r\n"
              R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  raw_request(run, port, "POST /mcp with a foreign Origin",
              http("POST", "/mcp", port,
                   {"Origin: https://evil.example.com", "Accept: application/json", "Content-Type: application/json"},
                   R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  // The local Origin with no session, set beside the foreign one above.
  raw_request(run, port, "POST /mcp with the local Origin, without a session",
              http("POST", "/mcp", port,
                   {"Origin: http://127.0.0.1:" + std::to_string(port), "Accept: application/json",
                    "Content-Type: application/json"},
                   R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
  raw_request(run, port, "PUT /mcp", http("PUT", "/mcp", port, {"Content-Type: application/json"}, "{}"));
  raw_request(run, port, "GET /mcp without a session", http("GET", "/mcp", port, {"Accept: text/event-stream"}));
}

// `zav mcp` started in the background on a free loopback port, counted as one
// command line; nothing when it did not come up (a harness error is logged).
std::unique_ptr<test::ServerChild> serve(Sandbox& s, uint16_t& port) {
  CaseRun& run = s.run;
  // The port is chosen here and registered with the normaliser as "mcp", so every logged URL or
  // message that shows it compares equal across runs.
  port = static_cast<uint16_t>(test::free_loopback_port());
  run.normaliser().port(port, "mcp");
  run.line("$ zav mcp --port " + std::to_string(port) + "   (in the background for the session)");
  // The environment and the files changed so far are logged as for any command line, before the
  // server can write.
  s.log_env();
  s.log_changes();
  // The server runs from a folder under the sandbox root, not from the harness's folder.
  fs::create_directories(s.bench.root() / "harness");
  auto server = std::make_unique<test::ServerChild>(
      std::vector<std::string>{run.context().zav.string(), "mcp", "--port", std::to_string(port)}, s.bench.env,
      s.bench.root() / "harness");
  // Counted as one command line, like the other cases' commands.
  ++run.counts().command_lines;
  // A server that is not listening within 30 s is a harness error that carries its standard error;
  // the caller then skips the session.
  if (server->wait_until_listening(port, 30s)) return server;
  run.harness_error("the server did not start: " + server->stderr_text());
  return nullptr;
}

void mcp_session(CaseRun& run) {
  CloudStandins cloud(run);
  Sandbox s(run);
  s.install_fakes({"pio", "arduino-cli"});
  cloud.install_browser(s);
  test::write_script(s.bench.bin() / "claude",
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (s.bench.root() / "claude-args").string() + "'\n");
  // The sandbox sets ZAV_NO_NUDGE by default; unsetting it turns nudges on, here one in every
  // three calls.
  s.unset_env("ZAV_NO_NUDGE");
  s.set_env("ZAV_NUDGE_EVERY", "3");
  s.set_env("ZAV_BUILD_BACKEND", "platformio");
  test::add_sysfs_acm_board(s.bench.root() / "sys", "ttyACM0", "2341", "0043");
  s.write_config(cloud.signed_in());
  // A brownout on a bench with no device, repaired three times by reading the
  // serial output: the first brownout the session meets gets the hint.
  s.write("state/policy.json", policy_file_text({"none", "crash:brownout", "serial_read", 3, 6000, 3, 3}));
  test::PtyPair board;
  // The pseudo-terminal's path differs from run to run, so it is shown as <PTY>.
  run.normaliser().literal(board.port(), "<PTY>");
  const Inputs inputs(s);

  uint16_t port = 0;
  auto server = serve(s, port);
  if (!server) return;
  Session mcp(run, port);
  if (!mcp.initialize()) {
    run.harness_error("initialize failed");
    return;
  }
  mcp.post("notifications/initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // The listed names are later compared with the called ones. An unreadable list leaves tools
  // empty, and the line then reports 0 listed.
  auto listed = mcp.request("tools/list", json::object());
  std::vector<std::string> tools;
  if (listed) {
    json list = json::parse(listed->body, nullptr, false);
    if (!list.is_discarded() && list.contains("result"))
      for (const auto& t : list["result"]["tools"]) tools.push_back(t.value("name", ""));
  }
  tool_calls(mcp, s, inputs, cloud, board);
  protocol_requests(mcp, port);

  std::string not_called;
  // Each listed tool that no call used is named, in tools/list order.
  for (const auto& t : tools)
    if (!mcp.called().count(t)) not_called += " " + t;
  run.line("tools listed: " + std::to_string(tools.size()) +
           "; not called:" + (not_called.empty() ? " none" : not_called));

  raw_requests(run, port);
  mcp.end_session();
  // Posted with the old id after the DELETE, to show the answer in an ended session.
  mcp.post("ping in the ended session", R"({"jsonrpc":"2.0","id":912,"method":"ping"})");

  // Waits for the policy writer to settle, so the changes logged next do not depend on timing.
  wait_for_policy_file(s);
  run.line("files the server wrote:");
  s.log_changes();
  std::string opened = test::read_file(s.bench.bin() / "opened-urls");
  // Printed only when the file has content; nothing is printed when no URL was recorded.
  if (!opened.empty()) run.raw("  the browser was opened at:\n" + bar_block(opened));
  run.line("server standard output:");
  run.raw(bar_block(server->stdout_text()));
  run.line("server standard error:");
  run.raw(bar_block(server->stderr_text()));
}

// One debug session against an emulated STM32: a stand-in OpenOCD that runs
// the firmware in QEMU with a GDB server, and the machine's real GDB.
void mcp_debug_session(CaseRun& run) {
  // When any of the three tools is missing, the case logs a skip line rather than a harness error,
  // and stops.
  for (const char* tool : {"/usr/bin/arm-none-eabi-gcc", "/usr/bin/qemu-system-arm", "/usr/bin/gdb-multiarch"}) {
    if (!fs::exists(tool)) {
      run.line("skipped: no Arm toolchain, QEMU and GDB on this machine");
      return;
    }
  }
  Sandbox s(run);
  fs::path elf = test::build_stm32_firmware(s.bench.root() / "harness" / "fw");
  fs::create_symlink(test::openocd_standin(), s.bench.bin() / "openocd");
  fs::create_symlink(test::multiarch_gdb(), s.bench.bin() / "arm-none-eabi-gdb");
  // The GDB port is picked per run and shown as "gdb".
  uint16_t gdb_port = static_cast<uint16_t>(test::free_loopback_port());
  run.normaliser().port(gdb_port, "gdb");
  s.set_env("ZAV_GDB_PORT", std::to_string(gdb_port));
  s.set_env("STANDIN_FIRMWARE", elf.string());
  // The bench policy is the other session's subject; here its saves would
  // only race the look at the files.
  s.set_env("ZAV_POLICY", "0");

  uint16_t port = 0;
  auto server = serve(s, port);
  if (!server) return;
  Session mcp(run, port);
  if (!mcp.initialize()) {
    run.harness_error("initialize failed");
    return;
  }
  // Only what ends the same way at every run: steps wait for the target to
  // stop, and nothing is asked of it once it runs (where a pause would find
  // it depends on the machine's speed).
  const std::pair<const char*, json> session[] = {
      {"debug_start", {{"elf", elf.string()}, {"board", "nucleo_f405rg"}}},
      {"get_session_info", json::object()},
      {"set_breakpoint", {{"location", "tick"}}},
      {"get_call_stack", json::object()},
      {"get_variables", json::object()},
      {"step", {{"kind", "into"}}},
      {"step", json::object()},
      {"step", {{"kind", "over"}}},
      {"step", {{"kind", "into"}}},
      {"get_call_stack", json::object()},
      {"get_variables", json::object()},
      {"get_variables", {{"frame", 1}}},
      {"expand_variable", {{"expression", "here"}}},
      {"expand_variable", {{"expression", "nothing_here"}}},
      {"evaluate", {{"expression", "a * 3 + b"}}},
      {"evaluate", {{"expression", "origin.label"}}},
      {"evaluate", {{"expression", "values[3]"}}},
      {"get_registers", json::object()},
      {"get_memory", {{"address", "&buf"}, {"count", 8}}},
      {"get_memory", {{"address", "0x20000000"}}},
      {"step", {{"kind", "sideways"}}},
      {"step", {{"kind", "out"}}},
      {"gdb_command", {{"command", " -stack-info-depth "}}},
      {"gdb_command", {{"command", "info frame"}}},
      {"continue_execution", json::object()},
      {"get_registers", json::object()},
      {"step", json::object()},
      {"debug_start", {{"elf", "/no/such.elf"}, {"board", "nucleo_f405rg"}}},
      {"get_session_info", json::object()},
      {"debug_stop", json::object()},
      {"debug_stop", json::object()},
  };
  // Error paths come last: an unknown step kind, a missing ELF while a session runs, and a second
  // debug_stop.
  for (const auto& [tool, arguments] : session) mcp.call(tool, arguments);
  // Any process still naming the sandbox root after the debug_stop calls is reported as a harness
  // error.
  if (!test::no_process_mentions(s.bench.root().string())) run.harness_error("the debug session's programs stayed");
  mcp.end_session();
  run.line("files the server wrote:");
  s.log_changes();
}

}  // namespace

std::vector<Case> mcp_cases() {
  // Both are marked slow, so the pool starts them before the quick cases; they still print in this
  // order.
  return {slow({"mcp session", "every tool, the protocol and the HTTP front", mcp_session}),
          slow({"mcp session", "a debug session against the emulated STM32", mcp_debug_session})};
}

}  // namespace zav::difftest
