/*
 * Checks the client side of the crash-diagnosis request: reading an answer into RepairOutput,
 * either as an object or as a positional array, and writing request and answer JSON with keys in
 * declaration order. It also covers sending the request to a standin platform with a bearer token,
 * sorting failures into unauthenticated, unavailable or ordinary ones, and printing the framed
 * report. The fixture builds a StandinPlatform with a StandinOta on it, issues a token, and holds
 * one crash request that each request test sends.
 */
#include "tools/cloud/repair_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "commands/repair.h"
#include "support/background_process.h"
#include "support/standin_ota.h"
#include "support/standin_platform.h"

namespace zav::tools {
namespace {

using nlohmann::json;

TEST(RepairOutputReading, RecordRules) {
  // The object form ignores unknown keys such as "extra" and takes the integer 1 as confidence
  // 1.0. It accepts each candidate either as an object or as a two-element array in crash_class,
  // explanation order, so the second candidate reads explanation "e2".
  auto full = read_repair_output(
      R"({"build_id_used":"abc","extra":1,"diagnosis":{"confidence":1,"root_cause":"r","crash_class":"c",)"
      R"("candidates":[{"explanation":"e","crash_class":"k"},["k2","e2"]]}})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->build_id_used, "abc");
  EXPECT_EQ(full->diagnosis.confidence, 1.0);
  ASSERT_EQ(full->diagnosis.candidates.size(), 2u);
  EXPECT_EQ(full->diagnosis.candidates[1].explanation, "e2");

  // A top-level array is read by position: the diagnosis as crash_class, root_cause, confidence,
  // then build_id_used; with no fourth element in the diagnosis array, candidates stay empty.
  auto positional = read_repair_output(R"([["c","r",0.5],"unknown"])");
  ASSERT_TRUE(positional) << positional.error().message();
  EXPECT_TRUE(positional->diagnosis.candidates.empty());
  EXPECT_EQ(positional->diagnosis.confidence, 0.5);

  struct Case {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"diagnosis":{"crash_class":"c","root_cause":"r","confidence":0.5}})", "missing field `build_id_used`"},
      {R"({"build_id_used":"x","diagnosis":{"crash_class":"c","confidence":0.5}})", "missing field `root_cause`"},
      {R"({"build_id_used":"x","build_id_used":"y"})", "duplicate field `build_id_used`"},
      {R"({"build_id_used":"x","diagnosis":{"crash_class":"c","root_cause":"r","confidence":"high"}})",
       "invalid type: string \"high\", expected f64"},
      {"<html>", "expected value"},
  };
  // Only the start of each message is compared, so anything the reader adds after it may vary.
  for (const auto& c : refused) {
    auto read = read_repair_output(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().message().starts_with(c.message)) << read.error().message();
  }
}

TEST(RepairJson, KeysInDeclarationOrder) {
  // Optional fields that are absent are left out of the object rather than written as null.
  EXPECT_EQ(repair_request_json({"Guru Meditation\n", std::nullopt, std::nullopt}),
            R"({"serial_output":"Guru Meditation\n"})");
  EXPECT_EQ(repair_request_json({"x", "b1d", "esp32:esp32:esp32"}),
            R"({"serial_output":"x","build_id":"b1d","board":"esp32:esp32:esp32"})");
  // The aggregate is filled as diagnosis (crash_class, root_cause, confidence, candidates) then
  // build_id_used; the expected text keeps that order and writes the line break in root_cause
  // escaped.
  RepairOutput output{{"null_pointer", "line 1\nline 2", 0.87, {{"use_after_free", "freed"}}}, "unknown"};
  EXPECT_EQ(repair_output_json(output),
            R"({"diagnosis":{"crash_class":"null_pointer","root_cause":"line 1\nline 2","confidence":0.87,)"
            R"("candidates":[{"crash_class":"use_after_free","explanation":"freed"}]},"build_id_used":"unknown"})");
}

class RepairRequestTest : public ::testing::Test {
 protected:
  test::StandinPlatform platform;
  test::StandinOta services{platform};
  std::string token = platform.issue_tokens("ada@example.com").access_token;
  RepairRequest crash{"Guru Meditation Error: Core 1 panic'ed (LoadProhibited)", "b1d", std::nullopt};
};

TEST_F(RepairRequestTest, TheDiagnosisOfTheCrash) {
  auto output = request_repair(platform.base_url(), token, crash);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->diagnosis.crash_class, "null_pointer");
  EXPECT_EQ(output->build_id_used, "b1d");
  // Exactly one call reaches /repair, and its body is byte for byte what repair_request_json gives
  // for the same request.
  auto sent = platform.requests("/repair");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, repair_request_json(crash));
  EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(sent[0].headers.find("Authorization")->second, "Bearer " + token);
}

// Only the status 401 says the token was refused: a failure whose text merely
// holds "401" (a source line, a build number) is an ordinary failure.
TEST_F(RepairRequestTest, FailuresAndWhichOfThemRefuseTheToken) {
  // Besides bad statuses, the cases hold answers that fail to parse: plain text, an empty
  // diagnosis, and a complete record whose unknown "why" field is a value nested 61 brackets deep.
  struct Case {
    int status;
    std::string body;
    std::string message;
    bool unauthorized;
    uint64_t endless = 0;  // bytes of filler in place of `body`
  } cases[] = {
      {401, R"({"error":"expired"})", "unauthorized (HTTP 401)", true},
      {500, "boom", "server returned HTTP 500 Internal Server Error: boom", false},
      {500, "assert failed at file.c:1401", "server returned HTTP 500 Internal Server Error: assert failed at file.c:1401",
       false},
      {400, "build 401 unknown", "server returned HTTP 400 Bad Request: build 401 unknown", false},
      {599, "", "server returned HTTP 599 <unknown status code>: ", false},
      {200, "not json", "failed to parse repair response", false},
      {200, R"({"diagnosis":{}})", "failed to parse repair response", false},
      {200,
       R"({"build_id_used":"b","diagnosis":{"crash_class":"c","root_cause":"r","confidence":0.5,"candidates":[{"crash_class":"c","explanation":"e","why":)" +
           std::string(61, '[') + std::string(61, ']') + "}]}}",
       "failed to parse repair response", false},
      {200, "", "failed to parse repair response: answer larger than the 1 MiB limit", false, 1ull << 30},
      // A 401 is read for its status alone, whatever its body.
      {401, "", "unauthorized (HTTP 401)", true, 1ull << 30},
  };
  for (const auto& c : cases) {
    // A non-zero endless makes the platform answer with that many generated bytes instead of the
    // body; 1ull << 30 is far past the 1 MiB limit named in the message.
    if (c.endless)
      platform.answer_next_generated("/repair", c.status, c.endless);
    else
      platform.answer_next("/repair", c.status, c.body);
    auto output = request_repair(platform.base_url(), token, crash);
    ASSERT_FALSE(output) << c.body;
    EXPECT_EQ(output.error().message(), c.message);
    // The kind must be unauthenticated for the 401 cases, including the one with a huge body, and
    // for nothing whose text merely contains 401.
    EXPECT_EQ(output.error().kind() == ErrorKind::unauthenticated, c.unauthorized) << c.body;
  }
}

TEST_F(RepairRequestTest, ServerTextIsUsedAsGiven) {
  // A trailing slash on the base URL is not trimmed, so the request goes to "//repair", which the
  // platform counts but does not answer with a diagnosis.
  auto slashed = request_repair(platform.base_url() + "/", token, crash);
  ASSERT_FALSE(slashed);
  EXPECT_EQ(platform.count("//repair"), 1);

  // A free loopback port has no listener, so the connection fails and is reported as unavailable
  // rather than as an HTTP failure.
  auto down = request_repair("http://127.0.0.1:" + std::to_string(test::free_loopback_port()), token, crash);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "failed to reach diagnosis server");
  EXPECT_EQ(down.error().kind(), ErrorKind::unavailable);
}

TEST(RepairReport, FramedReport) {
  RepairOutput output{{"null_pointer", "A null pointer was read.\r\nCheck the handle.\n", 0.87,
                       {{"use_after_free", "a freed buffer"}, {"stack_overflow", "deep recursion"}}},
                      "b1d"};
  std::ostringstream out;
  // The report sits between two rule lines, and confidence 0.87 prints as 87%. Each root-cause
  // line is indented four spaces with its "\r\n" or "\n" ending dropped, and candidates print as
  // "[class] explanation".
  print_repair_report(output, out);
  const std::string rule = "─────────────────────────────────────────";
  EXPECT_EQ(out.str(), rule + "\n"
                           "  Crash class : null_pointer\n"
                           "  Confidence  : 87%\n"
                           "  Build ID    : b1d\n"
                           "\n"
                           "  Root cause:\n"
                           "    A null pointer was read.\n"
                           "    Check the handle.\n"
                           "\n"
                           "  Alternative diagnoses:\n"
                           "    [use_after_free] a freed buffer\n"
                           "    [stack_overflow] deep recursion\n" +
                           rule + "\n");

  std::ostringstream bare;
  // With an empty root cause and no candidates, the Root cause heading still prints with nothing
  // under it and the Alternative diagnoses block is left out. A build id of "unknown" drops the
  // Build ID line, and 0.9 prints as 90%.
  print_repair_report({{"unknown", "", 0.9, {}}, "unknown"}, bare);
  EXPECT_EQ(bare.str(), rule + "\n  Crash class : unknown\n  Confidence  : 90%\n\n  Root cause:\n" + rule + "\n");
}

}  // namespace
}  // namespace zav::tools
