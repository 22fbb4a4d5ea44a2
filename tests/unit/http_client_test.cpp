#include "tools/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_http.h"

namespace zav::tools {

TEST(HttpClient, AnswersAndFailuresOnLoopback) {
  test::LoopbackHttpServer server;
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

}  // namespace zav::tools
