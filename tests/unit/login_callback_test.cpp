/*
 * Tests the browser-login callback listener: token parsing from a callback target, URL encoding,
 * the callback address with its random secret path, and the listener's wait. connect_to and
 * exchange act as a raw HTTP client over loopback. start_waiting binds a listener and moves it
 * into an async task running wait_for_login_callback, so a test can send requests while the future
 * stays pending. The wait tests check three things: wrong or oversized requests leave the future
 * unresolved, one correct callback resolves it with tokens, and the port is closed once the wait
 * returns.
 */
#include "tools/cloud/login_callback.h"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "support/bounded_child.h"
#include "support/server_child.h"

namespace zav::tools {
namespace {

// The exact page a successful callback is answered with. The success test compares the answer's
// tail with it, and its 162-byte length with the Content-Length header.
const std::string kReplyPage =
    "<!DOCTYPE html><html><head><title>zav</title></head><body><h2 style=\"font-family:sans-serif;margin:2rem\">"
    "Authenticated! You can close this tab.</h2></body></html>";

// A connection to the loopback port, or -1.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only a completed connect hands the descriptor over. A socket() failure gives -1, connect on it
  // fails, and the close below releases any opened descriptor, so a refused attempt leaks nothing
  // even when the crowd process tries hundreds.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends `pieces` to the loopback port, one after the other with a pause
// between them, and gives back everything the server answered.
std::string exchange(uint16_t port, const std::vector<std::string>& pieces) {
  int fd = connect_to(port);
  // This marker never starts with an HTTP status line and is never empty, so a refused connection
  // fails both the status checks and the dropped-request check instead of passing either.
  if (fd < 0) return "<no connection>";
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The pause makes each later piece arrive as a separate write, so the server must assemble a
    // request from several reads.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
  }
  std::string answer;
  char buffer[4096];
  // Reads until the server closes or recv fails. The answer is therefore complete only because the
  // server closes after replying, and a request dropped without an answer yields an empty string.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// A listener waiting on another thread for up to a minute.
struct Waiting {
  uint16_t port;
  std::string path;  // "/callback/{random}"
  // Resolves when the wait ends, either with tokens or with the wait's error.
  std::future<Result<LoginPayload>> outcome;
  std::string callback_request() const {
    // The smallest callback that succeeds: a GET on the secret path carrying both required tokens.
    return "GET " + path + "?access_token=a&refresh_token=b HTTP/1.1\r\nHost: x\r\n\r\n";
  }
};

std::optional<Waiting> start_waiting() {
  auto listener = bind_login_callback_listener();
  // An empty optional when binding fails; callers assert on it before use.
  if (!listener) return std::nullopt;
  std::string url = listener->callback_url();
  Waiting waiting{listener->port(), url.substr(url.find("/callback")), {}};
  // The listener is moved into the task, and std::launch::async forces a separate thread so the
  // wait runs while the test talks to the port. A std::async future blocks in its destructor until
  // the task ends, so a test that stops early still waits out up to sixty seconds.
  waiting.outcome = std::async(std::launch::async, [l = std::move(*listener)]() mutable {
    return wait_for_login_callback(std::move(l), std::chrono::seconds(60));
  });
  return waiting;
}

// Rules the table fixes. expires_in falls back to 3600 when absent, non-numeric or negative, and a
// leading '+' is accepted. A repeated key keeps its last value. '+' decodes to a space and %2B to
// '+', while a bad escape such as %zz stays as written. An empty refresh token is accepted, but a
// key without '=' or a missing token means no tokens.
TEST(LoginCallback, TokensFromTheCallbackQuery) {
  struct Case {
    std::string target;
    bool found;
    std::string access, refresh;
    uint64_t expires_in;
  } cases[] = {
      {"/callback?access_token=a&refresh_token=b", true, "a", "b", 3600},
      {"/callback?access_token=a&refresh_token=b&expires_in=abc", true, "a", "b", 3600},
      {"/callback?access_token=a&refresh_token=b&expires_in=-5", true, "a", "b", 3600},
      {"/callback?access_token=a&refresh_token=b&expires_in=+60", true, "a", "b", 60},
      {"/callback?expires_in=7&access_token=a&refresh_token=b&expires_in=9", true, "a", "b", 9},
      {"/callback?access_token=a%2Bb+c&refresh_token=%zz", true, "a+b c", "%zz", 3600},
      {"/callback?access_token=x&access_token=y&refresh_token=", true, "y", "", 3600},
      // Every byte of 128 or more, decoded or raw, is the character of that
      // code: a UTF-8 sequence is not reassembled.
      {"/callback?access_token=%C3%A9&refresh_token=%E9", true, "\xC3\x83\xC2\xA9", "\xC3\xA9", 3600},
      {"/callback?access_token=\xC3\xA9&refresh_token=b", true, "\xC3\x83\xC2\xA9", "b", 3600},
      {"/callback?access_token&refresh_token=b", false, "", "", 0},
      {"/callback?access_token=a", false, "", "", 0},
      {"/callback", false, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = tokens_from_callback_target(c.target);
    // ASSERT ends the loop at the first wrong presence, before the field checks would read an
    // empty result.
    ASSERT_EQ(got.has_value(), c.found);
    if (!got) continue;
    EXPECT_EQ(got->access_token, c.access);
    EXPECT_EQ(got->refresh_token, c.refresh);
    EXPECT_EQ(got->expires_in, c.expires_in);
  }
}

// Letters, digits and "~-._" stay as they are. Every other byte becomes %XX with uppercase hex, a
// space becomes %20 rather than '+', and each byte of a UTF-8 sequence is escaped on its own.
TEST(LoginCallback, UrlEncodeKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(url_encode("http://127.0.0.1:5123/callback"), "http%3A%2F%2F127.0.0.1%3A5123%2Fcallback");
  EXPECT_EQ(url_encode("a b+~-._\xC3\xA9"), "a%20b%2B~-._%C3%A9");
}

TEST(LoginCallback, LoginPageAddressNamesTheListener) {
  auto listener = bind_login_callback_listener();
  ASSERT_TRUE(listener) << listener.error().message();
  std::string port = std::to_string(listener->port());
  std::string url = listener->callback_url();
  // The callback address is always loopback IPv4, the bound port, and 32 lowercase hex digits of
  // secret path.
  ASSERT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:" + port + "/callback/[0-9a-f]{32}"))) << url;
  std::string secret = url.substr(url.rfind('/') + 1);
  // The base is used as given and "/login?cb=" is appended, so a trailing slash doubles. The cb
  // value is the url_encode of the whole callback URL, secret included.
  EXPECT_EQ(login_page_url("https://web.example.com/", *listener),
            "https://web.example.com//login?cb=http%3A%2F%2F127.0.0.1%3A" + port + "%2Fcallback%2F" + secret);
  // A second bound listener must draw a different secret; the comparison includes the leading
  // slash on both sides.
  auto other = bind_login_callback_listener();
  ASSERT_TRUE(other);
  EXPECT_NE(other->callback_url().substr(other->callback_url().rfind('/')), "/" + secret)
      << "every listener has its own address";
}

TEST(LoginCallback, StrayRequestsAreRefusedAndTheWaitGoesOn) {
  auto waiting = start_waiting();
  ASSERT_TRUE(waiting);
  const uint16_t port = waiting->port;
  const std::string& path = waiting->path;
  auto& waited = waiting->outcome;

  struct Stray {
    std::string request;
    std::string status;
  } strays[] = {
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
      // Forged callbacks: any local program can reach the port, but not the path.
      {"GET /callback?access_token=FORGED&refresh_token=x HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
      {"GET /callback/" + std::string(32, '0') + "?access_token=FORGED&refresh_token=x HTTP/1.1\r\nHost: x\r\n\r\n",
       "404"},
      {"GET " + path + "/?access_token=FORGED&refresh_token=x HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
      {"POST " + path + "?access_token=a&refresh_token=b HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "405"},
      {"GET " + path + "?error=denied HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
  };
  // Each stray gets its own connection, and only the status code on the answer's first line is
  // checked.
  for (const Stray& stray : strays) {
    std::string answer = exchange(port, {stray.request});
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + stray.status)) << stray.request << answer;
  }
  // An error callback on the right path is answered 400, and the answer's text carries this parse
  // message.
  EXPECT_NE(exchange(port, {"GET " + path + "?error=denied HTTP/1.1\r\nHost: x\r\n\r\n"})
                .find("could not parse auth tokens from browser callback"),
            std::string::npos);
  // A malformed request line may be answered with anything but success.
  EXPECT_EQ(exchange(port, {"GARBAGE\r\n\r\n"}).find("200 OK"), std::string::npos);
  // wait_for with zero time only polls. A timeout status proves that none of the strays ended the
  // wait.
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";

  // The real callback, its request line split over two writes.
  std::string answer = exchange(
      port, {"GET " + path + "?access_token=tok%2Fen&refr", "esh_token=r1&expires_in=120 HTTP/1.1\r\nHost: x\r\n\r\n"});
  // The tokens are split mid-name across two writes, so a listener that parsed the first read
  // alone would miss refresh_token.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Type: text/html\r\n"), std::string::npos);
  // 162 is the byte length of kReplyPage, checked on the next line, so the header and the body
  // must agree.
  EXPECT_NE(answer.find("Content-Length: 162\r\n"), std::string::npos);
  EXPECT_EQ(kReplyPage.size(), 162u);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + kReplyPage));

  // get() blocks until the wait task returns. It must come after the successful exchange above, or
  // the test would sit out the full minute.
  auto tokens = waited.get();
  ASSERT_TRUE(tokens) << tokens.error().message();
  // %2F in the query decodes to '/', and expires_in=120 overrides the default.
  EXPECT_EQ(tokens->access_token, "tok/en");
  EXPECT_EQ(tokens->refresh_token, "r1");
  EXPECT_EQ(tokens->expires_in, 120u);
  // Checked after get(), when the wait and its listener are finished.
  EXPECT_FALSE(test::loopback_port_open(port)) << "the listener is closed with the wait";
}

// A request past 8 KiB of head or of body is dropped unanswered, and the wait
// goes on.
TEST(LoginCallback, OversizedRequestsAreDroppedUnanswered) {
  auto waiting = start_waiting();
  ASSERT_TRUE(waiting);
  const uint16_t port = waiting->port;
  auto& waited = waiting->outcome;
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a head past 8 KiB", "GET /x HTTP/1.1\r\nX-Pad: " + std::string(8300, 'a') + "\r\n\r\n"},
      {"a body past 8 KiB", "POST /x HTTP/1.1\r\nContent-Length: 8300\r\n\r\n" + std::string(8300, 'a')},
  };
  // 8300 bytes exceed 8 KiB (8192) in the header line in one case and in the declared body in the
  // other. An empty answer means the server closed the connection without writing.
  for (const auto& c : cases) EXPECT_EQ(exchange(port, {c.request}), "") << c.what;
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";
  // A normal callback after the oversized ones still succeeds, so dropping them did not end the
  // wait.
  std::string answer = exchange(port, {waiting->callback_request()});
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(waited.get());
}

TEST(LoginCallback, NoCallbackInTimeClosesThePort) {
  // A zero-second wait is included: it must still produce the timeout error and close the port.
  for (int seconds : {0, 1}) {
    auto listener = bind_login_callback_listener();
    ASSERT_TRUE(listener);
    uint16_t port = listener->port();
    EXPECT_TRUE(test::loopback_port_open(port));
    auto got = wait_for_login_callback(std::move(*listener), std::chrono::seconds(seconds));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "login timed out — no browser callback received");
    // The port is probed after the wait returns; a listener still bound would make this fail.
    EXPECT_FALSE(test::loopback_port_open(port)) << "no listener outlives its wait";
  }
}

// Any local program can open connections to the port and never finish them:
// they must not use up the descriptors, whose lack would end the wait with
// "accept failed", before the browser's callback comes.
TEST(LoginCallback, ConnectionsNobodyCompletesCannotUseUpTheDescriptors) {
  // The whole scenario runs inside test::text_within with a sixty-second bound, and the text it
  // returns is what the test compares.
  auto seen = test::text_within(std::chrono::seconds(60), [] {
    auto listener = bind_login_callback_listener();
    if (!listener) return std::string("no listener");
    uint16_t port = listener->port();
    std::string url = listener->callback_url();
    std::string path = url.substr(url.find("/callback"));
    pid_t crowd = ::fork();
    if (crowd == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<int> held;
      // Up to 300 connections are opened and never sent anything; only those that connect are kept
      // open until the child exits.
      for (int i = 0; i < 300; ++i) {
        if (int fd = connect_to(port); fd >= 0) held.push_back(fd);
      }
      // The pause lets the crowd's connections pile up before the real callback is sent, from this
      // same child.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      exchange(port, {"GET " + path + "?access_token=came&refresh_token=r HTTP/1.1\r\nHost: x\r\n\r\n"});
      ::_exit(0);
    }
    // Far fewer descriptors than the crowd holds connections.
    rlimit few{128, 128};
    ::getrlimit(RLIMIT_NOFILE, &few);
    // getrlimit fills in the hard limit, and only the soft limit is then lowered to 128, well
    // below the crowd's 300 connections.
    few.rlim_cur = 128;
    ::setrlimit(RLIMIT_NOFILE, &few);
    auto got = wait_for_login_callback(std::move(*listener), std::chrono::seconds(30));
    ::kill(crowd, SIGKILL);
    ::waitpid(crowd, nullptr, 0);
    // Success becomes "tokens: " plus the access token. Any failure, such as running out of
    // descriptors, becomes its error message and fails the comparison below.
    return got ? "tokens: " + got->access_token : got.error().message();
  });
  EXPECT_EQ(seen, "tokens: came");
}

}  // namespace
}  // namespace zav::tools
