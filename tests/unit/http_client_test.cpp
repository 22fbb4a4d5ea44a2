/*
 * Exercises the HTTP client against a loopback server. http_get makes plain fetches and can fail
 * on error statuses, and http_send sends requests whose body can be kept, passed to a sink or
 * handed to a reader piece by piece, capped by body_limit, dropped for a 401, or sent with
 * headers. A failure comes back as an HttpFailure that names its stage, request or body, along
 * with a message, the status when one was seen and whether the limit was passed. Each test sets up
 * its own server with fixed routes and checks the outcome case by case.
 */
#include "tools/cloud/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_http.h"

namespace zav::tools {

TEST(HttpClient, AnswersAndFailuresOnLoopback) {
  test::LoopbackHttpServer server;
  // A 300000-byte body checks that a large answer comes back whole and unchanged.
  std::string big(300000, 'q');
  server.serve("/ok", big);
  server.serve("/gone", "no such file", 404);
  server.serve("/boom", "oops", 500);
  server.serve_truncated("/cut", "only part", 1000);
  server.redirect("/moved", "/ok");

  struct Case {
    std::string path;
    bool fail_on_status;
    bool ok;
    long status;
    std::string body;
    HttpFailure::Stage stage;
    std::string message_part;
  } cases[] = {
      {"/ok", false, true, 200, big, {}, ""},
      {"/moved", true, true, 200, big, {}, ""},
      {"/gone", false, true, 404, "no such file", {}, ""},
      {"/gone", true, false, 0, "", HttpFailure::Stage::request, "404"},
      {"/boom", true, false, 0, "", HttpFailure::Stage::request, "500"},
      {"/cut", false, false, 0, "", HttpFailure::Stage::body, "transfer closed"},
      {"/cut", true, false, 0, "", HttpFailure::Stage::body, "transfer closed"},
  };
  // With fail_on_error_status off, a 404 is a success that carries its status and body; with it
  // on, 404 and 500 become request-stage failures whose message holds the code. /moved follows its
  // redirect to /ok either way, and /cut fails at the body stage in both modes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpGetOptions options;
    options.fail_on_error_status = c.fail_on_status;
    HttpResult got = http_get(server.url(c.path), options);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message);
    if (c.ok) {
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(got->body, c.body);
    } else {
      EXPECT_EQ(got.error().stage, c.stage);
      EXPECT_NE(got.error().message.find(c.message_part), std::string::npos) << got.error().message;
    }
  }
}

// Every URL here must fail at the request stage with a message: a closed port, a file: URL, text
// that is no URL, and redirects from the live server to that closed port or to a file: URL.
TEST(HttpClient, UnreachableServersAndRefusedSchemesFailTheRequest) {
  int closed_port;
  {
    test::LoopbackHttpServer server;  // a port that was free a moment ago and is closed now
    closed_port = server.port();
  }
  test::LoopbackHttpServer server;
  server.redirect("/away", "http://127.0.0.1:" + std::to_string(closed_port) + "/x");
  server.redirect("/to-file", "file:///etc/hostname");
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", std::string("file:///etc/hostname"),
                                std::string("not a url"), server.url("/away"), server.url("/to-file")}) {
    HttpResult got = http_get(url);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_EQ(got.error().stage, HttpFailure::Stage::request);
    EXPECT_FALSE(got.error().message.empty());
  }
}

// With on_body_piece set, each piece goes to the reader along with the status and the result's
// body stays empty; a truncated answer still hands over the part that arrived before it fails, and
// the failure keeps status 200.
TEST(HttpClient, BodyPiecesGoToTheReaderWithTheStatus) {
  test::LoopbackHttpServer server;
  std::string big(300000, 'q');
  server.serve("/ok", big);
  server.serve("/gone", "no such file", 404);
  server.serve_truncated("/cut", "only part", 1000);
  struct Case {
    std::string path;
    bool stop_at_first;
    bool ok;
    long status;
    std::string seen;
  } cases[] = {
      {"/ok", false, true, 200, big},
      {"/gone", false, true, 404, "no such file"},
      {"/cut", false, false, 200, "only part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request;
    request.url = server.url(c.path);
    std::string seen;
    long seen_status = 0;
    request.on_body_piece = [&](long status, std::string_view piece) {
      seen_status = status;
      seen.append(piece);
      return true;
    };
    HttpResult got = http_send(request);
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? got->status : got.error().status, c.status);
    if (got.ok()) {
      EXPECT_EQ(got->body, "");  // handed over, not kept
    }
    EXPECT_EQ(seen_status, c.status);
    EXPECT_EQ(seen, c.seen);
  }
}

// The reader returns false after its first piece, which stops the transfer and still gives a
// successful 200. The 4 MiB body_limit is above the 3000000-byte answer, so the limit plays no
// part in the stop.
TEST(HttpClient, AReaderThatStopsEndsTheTransferQuietly) {
  test::LoopbackHttpServer server;
  server.serve("/ok", std::string(3000000, 'q'));
  HttpRequest request;
  request.url = server.url("/ok");
  request.body_limit = 4 * kMiB;
  size_t pieces = 0, bytes = 0;
  request.on_body_piece = [&](long, std::string_view piece) {
    ++pieces;
    bytes += piece.size();
    return false;
  };
  HttpResult got = http_send(request);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(pieces, 1u);
  EXPECT_LT(bytes, 3000000u);
}

// Whether the body is kept, sunk or handed over in pieces, no byte past the
// limit is taken: an answer announced longer is refused at once, one that
// turns out longer is cut at the limit.
TEST(HttpClient, BodiesPastTheirLimitAreRefused) {
  test::LoopbackHttpServer server;
  const uint64_t limit = 64 * kKiB;
  server.serve_generated("/announced", 3ull << 30, true);
  server.serve_generated("/chunked", 3ull << 30, false);
  server.serve_generated("/at-limit", limit, false);
  server.serve_generated("/at-limit-announced", limit, true);
  enum class Mode { keep, sink, pieces };
  struct Case {
    std::string path;
    Mode mode;
    bool ok;
    uint64_t most_taken;
  } cases[] = {
      {"/announced", Mode::keep, false, 0},     {"/announced", Mode::sink, false, 0},
      {"/announced", Mode::pieces, false, 0},   {"/chunked", Mode::keep, false, limit},
      {"/chunked", Mode::sink, false, limit},   {"/chunked", Mode::pieces, false, limit},
      {"/at-limit", Mode::keep, true, limit},   {"/at-limit", Mode::sink, true, limit},
      {"/at-limit", Mode::pieces, true, limit},
      // Announced at exactly the limit: it fits.
      {"/at-limit-announced", Mode::keep, true, limit},   {"/at-limit-announced", Mode::sink, true, limit},
      {"/at-limit-announced", Mode::pieces, true, limit},
  };
  // Every path is tried in three modes: kept in the result, passed to body_sink, or passed to
  // on_body_piece, and taken counts the bytes from any of them. A 3 GiB announced answer fails
  // with nothing taken and a chunked one after at most limit bytes, while exactly 64 KiB succeeds
  // whether or not its length was announced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.mode)));
    HttpRequest request;
    request.url = server.url(c.path);
    request.body_limit = limit;
    uint64_t taken = 0;
    auto take = [&](std::string_view piece) {
      taken += piece.size();
      return true;
    };
    if (c.mode == Mode::sink) request.body_sink = take;
    if (c.mode == Mode::pieces) request.on_body_piece = [&](long, std::string_view piece) { return take(piece); };
    HttpResult got = http_send(request);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message);
    if (got.ok()) taken += got->body.size();
    EXPECT_LE(taken, c.most_taken);
    if (c.ok) continue;
    EXPECT_TRUE(got.error().over_limit);
    EXPECT_EQ(got.error().stage, HttpFailure::Stage::body);
    EXPECT_EQ(got.error().status, 200);
    // The message states the limit as byte_size_text writes it, so 64 * kKiB reads as 64 KiB.
    EXPECT_EQ(got.error().message, "answer larger than the 64 KiB limit");
  }
}

// A caller that reads only a 401's status gets the answer whatever its body.
TEST(HttpClient, A401BodyIsDroppedWhenOnlyItsStatusIsRead) {
  test::LoopbackHttpServer server;
  server.serve_generated("/announced", 3ull << 30, true, 401);
  server.serve_generated("/chunked", 3ull << 30, false, 401);
  server.serve_generated("/ok", 3ull << 30, true, 200);
  struct Case {
    std::string path;
    bool drop;
    bool ok;
  } cases[] = {
      {"/announced", true, true}, {"/chunked", true, true},   {"/announced", false, false},
      {"/chunked", false, false}, {"/ok", true, false},
  };
  // With drop_401_body set, a 401 succeeds with an empty body even when it sends 3 GiB against a
  // 64 KiB limit; without it, or for a 200, that body fails as over the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.drop ? " dropped" : " kept"));
    HttpRequest request;
    request.url = server.url(c.path);
    request.body_limit = 64 * kKiB;
    request.drop_401_body = c.drop;
    HttpResult got = http_send(request);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message);
    if (got.ok()) {
      EXPECT_EQ(got->status, 401);
      EXPECT_EQ(got->body, "");
    } else {
      EXPECT_TRUE(got.error().over_limit);
    }
  }
}

// A header value from outside (a token the platform handed out) that would
// end its line is refused before anything is sent.
TEST(HttpClient, AHeaderThatWouldNotStayOneLineIsNotSent) {
  test::LoopbackHttpServer server;
  server.serve("/h", "ok");
  struct Case {
    std::string value;
    bool sent;
  } cases[] = {
      {"Bearer at-1", true},
      {"Bearer a\tb \xc3\xa9", true},
      {"Bearer x\r\nX-Injected: yes", false},
      {"Bearer x\nX-Injected: yes", false},
      {"Bearer x\rX", false},
      {std::string("Bearer x\0y", 10), false},
      {"Bearer x\x1b[2J", false},
      {"Bearer x\x7f", false},
  };
  // Values with tabs and bytes above 0x7f are sent; a CR, LF, NUL, ESC or DEL refuses the request
  // before the server sees it, which the hit counts taken before and after confirm.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const int before = server.hits("/h");
    HttpRequest request;
    request.url = server.url("/h");
    request.headers = {{"Authorization", c.value}};
    HttpResult got = http_send(request);
    EXPECT_EQ(got.ok(), c.sent);
    EXPECT_EQ(server.hits("/h") - before, c.sent ? 1 : 0);
    if (!c.sent) {
      EXPECT_EQ(got.error().stage, HttpFailure::Stage::request);
      EXPECT_EQ(got.error().message, "refused to send the Authorization header: it holds a control character");
    }
  }
}

// Exact multiples of kMiB and kKiB print in that unit, and 1000, which is neither, prints in
// bytes.
TEST(HttpClient, ByteSizesInWords) {
  EXPECT_EQ(byte_size_text(16 * kMiB), "16 MiB");
  EXPECT_EQ(byte_size_text(64 * kKiB), "64 KiB");
  EXPECT_EQ(byte_size_text(1000), "1000 bytes");
}

}  // namespace zav::tools
