// `zav provision batch` against the stand-in fleet service on loopback: the
// header written privately and whole, the summary lines, and the failures,
// none of which ever shows the fleet secret.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/background_process.h"
#include "support/standin_agent.h"
#include "support/standin_platform.h"
#include "support/zav_bench.h"

namespace zav::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The project id sent with --project on every run; the success line names it back and the request
// body carries it as "project_id".
const std::string kProject = "0b7e5a52-1c1d-4f0e-9a51-3c2f6d0f9e11";
// The secret the fleet agent is built with; the failure table sends it with "-old" appended to get
// a 403, and provision() checks that no run prints it.
const std::string kSecret = "fleet-s3cret";

// Each test gets a fresh platform, fleet agent and bench, so the request logs and canned answers
// of one test never reach another.
class ProvisionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set on bench.env before any test body runs, so every run of every test in this fixture
    // carries both variables.
    bench.env["ZAV_NO_NUDGE"] = "1";
    bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  }

  // Every run in this file goes through here. It puts "provision batch --project <kProject>"
  // before the caller's options and scans both output streams for the secret. It uses EXPECT, not
  // ASSERT, so a leak is reported and the caller still checks the rest of the result.
  ProcessResult provision(std::vector<std::string> options) {
    std::vector<std::string> args{"provision", "batch", "--project", kProject};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult run = bench.run(args);
    EXPECT_EQ(run.out.find(kSecret), std::string::npos) << "the secret was echoed";
    EXPECT_EQ(run.err.find(kSecret), std::string::npos) << "the secret was echoed";
    return run;
  }

  // Keeps only the permission bits, so 0600 compares without the file-type bits. A failed stat is
  // reported and then yields 0 from the zero-initialised struct.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
  }

  // Files in `folder` other than `keep`: leftovers of a write.
  static std::vector<std::string> others(const fs::path& folder, const std::string& keep) {
    // An empty result proves that the write left nothing else in the folder, such as a temporary
    // copy.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != keep) found.push_back(entry.path().filename().string());
    return found;
  }

  StandinPlatform platform;
  // Members are built in declaration order, so platform exists before the agent that is
  // constructed from it and the secret.
  StandinAgent fleet{platform, kSecret};
  ZavBench bench;
};

TEST_F(ProvisionCommand, WithCountWritesTheHeaderPrivately) {
  fs::path out_dir = bench.root() / "fw";
  fs::create_directories(out_dir);
  fs::path out = out_dir / "creds.h";
  // Old content at mode 0644 makes the test prove that the header replaces the content and
  // tightens the mode of a file that already exists.
  write_file(out, "old content that must go\n");
  fs::permissions(out, fs::perms(0644));

  ProcessResult run = provision({"--count", "25", "--out", out.string(), "--fleet-url", platform.base_url() + "/",
                                 "--secret", kSecret});
  ASSERT_EQ(run.status, 0) << run.err;
  // With --count 25 the summary reads "valid 12h, quota 25 device(s)"; the next test, which has no
  // count, expects "valid 24h, no quota".
  EXPECT_EQ(run.out, "OK: batch batch-1 created for project " + kProject + "\n"
                     "  credentials.h written to " + out.string() + "\n"
                     "  valid 12h, quota 25 device(s)\n"
                     "  build ONE image with this header and flash/OTA the whole batch; accept devices in the "
                     "dashboard Enroll tab.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(out), StandinAgent::header_for(kProject, "batch-1"));
  EXPECT_EQ(mode_of(out), 0600u) << "the header holds the batch credential";
  EXPECT_EQ(others(out_dir, "creds.h"), std::vector<std::string>{});

  auto sent = platform.requests("/internal/provision-batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/internal/provision-batch");
  EXPECT_EQ(sent[0].headers.find("X-Fleet-Secret")->second, kSecret);
  EXPECT_EQ(sent[0].headers.find("Content-Type")->second, "application/json");
  // nlohmann::json keeps keys sorted, so the dump is {"count":25,"project_id":"…"}. The command's
  // body must match that string byte for byte.
  EXPECT_EQ(sent[0].body, json({{"count", 25}, {"project_id", kProject}}).dump());
}

TEST_F(ProvisionCommand, WithoutCountFromTheEnvironment) {
  bench.env["ZAV_FLEET_URL"] = platform.base_url();
  bench.env["ZAV_FLEET_SECRET"] = kSecret;
  ProcessResult run = provision({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "OK: batch batch-1 created for project " + kProject + "\n"
                     "  credentials.h written to credentials.h\n"
                     "  valid 24h, no quota\n"
                     "  build ONE image with this header and flash/OTA the whole batch; accept devices in the "
                     "dashboard Enroll tab.\n");
  fs::path out = bench.root() / "credentials.h";
  EXPECT_EQ(read_file(out), StandinAgent::header_for(kProject, "batch-1"));
  EXPECT_EQ(mode_of(out), 0600u);
  // When no count is given, the key is left out of the body entirely; it is not sent as null or 0.
  EXPECT_EQ(platform.requests("/internal/provision-batch").at(0).body, json({{"project_id", kProject}}).dump());
}

TEST_F(ProvisionCommand, OptionsWinOverTheEnvironment) {
  // The environment points at a free loopback port and a wrong secret, so a success here can only
  // come from the options.
  bench.env["ZAV_FLEET_URL"] = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  bench.env["ZAV_FLEET_SECRET"] = "wrong";
  // Count 0 is still sent and shown as "quota 0", which is not the same as leaving the count out.
  ProcessResult run = provision({"--count", "0", "--fleet-url", platform.base_url(), "--secret", kSecret});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  valid 12h, quota 0 device(s)\n"), std::string::npos) << run.out;
  EXPECT_EQ(platform.requests("/internal/provision-batch").at(0).body,
            json({{"count", 0}, {"project_id", kProject}}).dump());
}

TEST_F(ProvisionCommand, FailuresWriteNothingAndNeverShowTheSecret) {
  std::string nobody = "http://127.0.0.1:" + std::to_string(free_loopback_port());
  // One row per way to fail. A 403 that is JSON and one that is plain text; a 500 whose body holds
  // a header that must not be written; a non-string header; HTML; an answer with 64 arrays inside
  // its object, 65 levels in all; an oversized answer; a port nobody serves; and no URL or secret
  // at all.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // A status and body queued for the next request; nullopt lets the agent answer as usual.
    std::optional<std::pair<int, std::string>> canned;
    std::string err;
    uint64_t endless = 0;  // bytes of filler in place of the answer
  } cases[] = {
      {"wrong secret", {"--fleet-url", platform.base_url(), "--secret", kSecret + "-old"}, std::nullopt,
       "error: fleet returned 403: invalid fleet secret\n"},
      {"plain-text refusal", {"--fleet-url", platform.base_url(), "--secret", kSecret},
       std::pair<int, std::string>{403, "go away"}, "error: fleet returned 403: go away\n"},
      {"a failing answer that carries a header", {"--fleet-url", platform.base_url(), "--secret", kSecret},
       std::pair<int, std::string>{500, R"({"error":"enrolment store down","bootstrap_header":"#pragma once\n",)"
                                        R"("batch_id":"b"})"},
       "error: fleet returned 500: enrolment store down\n"},
      {"no header in the answer", {"--fleet-url", platform.base_url(), "--secret", kSecret},
       std::pair<int, std::string>{200, R"({"bootstrap_header":42,"batch_id":"b"})"},
       "error: fleet did not return the bootstrap header content\n"},
      {"answer not JSON", {"--fleet-url", platform.base_url(), "--secret", kSecret},
       std::pair<int, std::string>{200, "<html>"}, "error: invalid response from fleet\n"},
      {"answer nested past the limit", {"--fleet-url", platform.base_url(), "--secret", kSecret},
       std::pair<int, std::string>{200, R"({"bootstrap_header":"#pragma once\n","batch_id":"b","x":)" +
                                            std::string(64, '[') + std::string(64, ']') + "}"},
       "error: invalid response from fleet\n"},
      {"endless answer", {"--fleet-url", platform.base_url(), "--secret", kSecret}, std::nullopt,
       "error: invalid response from fleet: answer larger than the 1 MiB limit\n", 1ull << 30},
      {"fleet unreachable", {"--fleet-url", nobody + "/", "--secret", kSecret}, std::nullopt,
       "error: could not reach fleet at " + nobody + "\n"},
      {"no fleet URL", {"--secret", kSecret}, std::nullopt,
       "error: fleet URL required: pass --fleet-url or set ZAV_FLEET_URL\n"},
      {"no secret", {"--fleet-url", platform.base_url()}, std::nullopt,
       "error: fleet secret required: pass --secret or set ZAV_FLEET_SECRET\n"},
  };
  // This content must survive every row, proving that no failure writes the output.
  fs::path out = bench.root() / "credentials.h";
  write_file(out, "kept\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.canned) platform.answer_next("/internal/provision-batch", c.canned->first, c.canned->second);
    // 1ull << 30 is 1 GiB of filler, 1024 times the 1 MiB limit named in the expected message.
    if (c.endless) platform.answer_next_generated("/internal/provision-batch", 200, c.endless);
    ProcessResult run = provision(c.options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(read_file(out), "kept\n");
  }
  // Only after all rows: any name containing "credentials.h" other than the header itself would be
  // something left over from a failed write.
  for (const auto& name : others(bench.root(), "credentials.h"))
    EXPECT_EQ(name.find("credentials.h"), std::string::npos) << "left beside the header: " << name;
}

TEST_F(ProvisionCommand, AnUnwritableOutputFile) {
  fs::path out = bench.root() / "no-such-folder" / "credentials.h";
  ProcessResult run = provision({"--out", out.string(), "--fleet-url", platform.base_url(), "--secret", kSecret});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error: could not write " + out.string() + "\n");
  EXPECT_FALSE(fs::exists(out.parent_path()));

  // A folder in the way is left as it was, with nothing beside it.
  fs::path folder = bench.root() / "taken";
  fs::create_directories(folder / "inside");
  run = provision({"--out", folder.string(), "--fleet-url", platform.base_url(), "--secret", kSecret});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: could not write " + folder.string() + "\n");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  for (const auto& entry : fs::directory_iterator(bench.root()))
    EXPECT_EQ(entry.path().filename().string().find("taken.tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace zav::test
