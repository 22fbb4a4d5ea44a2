// The debug operations against a scripted GDB (a real child on real pipes):
// what each sends, and what it makes of the answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/duplex_child.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"
#include "tools/debug/debug_session.h"

namespace zav::tools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The session under test talks to fake_gdb.py, which answers each command with the lines the JSON
// script gives for it and logs every command it receives. The members are destroyed in reverse
// order, so the session is torn down before the environment is restored and the temporary
// directory is removed.
struct ScriptedGdb {
  test::TempDir dir;
  test::ScopedEnv env;
  std::unique_ptr<DebugSession> session;

  explicit ScriptedGdb(const json& script, DebugTimings timings = {}) {
    // The script and the log path are put into the environment before the children start, so the
    // GDB child can find them.
    test::write_file(dir.path() / "script.json", script.dump());
    env.set("FAKE_GDB_SCRIPT", (dir.path() / "script.json").string());
    env.set("FAKE_GDB_LOG", (dir.path() / "commands.log").string());
    // A sleeping /bin/sleep child takes the OpenOCD place, which gives the session a live process
    // to end on quit.
    auto openocd = platform::start_piped("/bin/sleep", {"sleep", "600"}, platform::ChildStdin::empty);
    fs::path fake = test::fixtures_dir() / "stm32" / "fake_gdb.py";
    auto gdb = platform::start_duplex(fake, {fake.string()}, kGdbOutputBuffer);
    // The session is built only if both children started.
    if (!openocd || !gdb) throw std::runtime_error("could not start the children");
    session = std::make_unique<DebugSession>(std::move(*openocd), nullptr, std::move(*gdb), "esp32s3",
                                             fs::path("/fw/firmware.elf"), timings);
    // The first prompt must be read before any exchange, and the session is marked halted so that
    // frame and data operations are allowed from the start.
    if (!session->read_first_prompt().ok()) throw std::runtime_error("no first prompt");
    session->set_halted(true);
  }
  // The commands GDB received since the last call.
  std::vector<std::string> sent() {
    std::ifstream in(dir.path() / "commands.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(seen_), lines.end());
    seen_ = lines.size();
    return fresh;
  }

 private:
  // This counts the log lines already handed out by sent().
  size_t seen_ = 0;
};

using Lines = std::vector<std::string>;

// While halted, info() asks GDB for the frame; after continuing it sends nothing and reports only
// chip, elf and halted.
TEST(DebugOperations, InfoAskesForTheFrameOnlyWhileHalted) {
  ScriptedGdb g(json{{"-stack-info-frame",
                  {R"(^done,frame={level="0",addr="0x400d1234",func="loop",fullname="/src/main.cpp",line="12"})"}},
                 {"-exec-continue", {"^running", R"(*running,thread-id="all")"}}});
  // The frame fields are renamed (addr becomes address, fullname becomes file, func becomes
  // function) and `level` is dropped.
  EXPECT_EQ(g.session->info(), json({{"chip", "esp32s3"},
                                     {"elf", "/fw/firmware.elf"},
                                     {"frame",
                                      {{"address", "0x400d1234"},
                                       {"file", "/src/main.cpp"},
                                       {"function", "loop"},
                                       {"line", "12"}}},
                                     {"halted", true}}));
  EXPECT_EQ(g.sent(), Lines{"-stack-info-frame"});
  EXPECT_EQ(g.session->continue_execution().value(), json({{"state", "running"}}));
  EXPECT_EQ(g.session->info(), json({{"chip", "esp32s3"}, {"elf", "/fw/firmware.elf"}, {"halted", false}}));
  EXPECT_EQ(g.sent(), Lines{"-exec-continue"});
}

TEST(DebugOperations, RefusedFrameLeavesTheSummaryWithoutFrame) {
  ScriptedGdb g(json{{"-stack-info-frame", {R"(^error,msg="No stack.")"}}});
  // When GDB refuses the frame, info() still succeeds and simply has no "frame" key.
  EXPECT_FALSE(g.session->info().contains("frame"));
}

TEST(DebugOperations, RunningGuardSendsNothing) {
  ScriptedGdb g(json{{"-exec-continue", {R"(^error,msg="whatever")"}}});
  // Continue succeeds and marks the session running even though GDB answers ^error.
  ASSERT_TRUE(g.session->continue_execution().ok());
  ASSERT_TRUE(g.session->continue_execution().ok());  // both continue, whatever GDB says
  EXPECT_EQ(g.sent(), (Lines{"-exec-continue", "-exec-continue"}));
  const std::string refusal = "target is running — call pause_execution first";
  // Each frame or data operation is refused with the same message and sends nothing while running.
  EXPECT_EQ(g.session->backtrace().error().message(), refusal);
  EXPECT_EQ(g.session->registers().error().message(), refusal);
  EXPECT_EQ(g.session->variables(0).error().message(), refusal);
  EXPECT_EQ(g.session->expand_variable("x").error().message(), refusal);
  EXPECT_EQ(g.session->read_memory("&x", 4).error().message(), refusal);
  EXPECT_EQ(g.session->evaluate("x").error().message(), refusal);
  EXPECT_EQ(g.session->step("over").error().message(), refusal);
  // An unknown step kind still gets the running refusal, so the running check comes before the
  // kind check.
  EXPECT_EQ(g.session->step("sideways").error().message(), refusal);
  EXPECT_TRUE(g.sent().empty());
  // Breakpoints and raw commands are still sent while running.
  EXPECT_TRUE(g.session->set_breakpoint("main").ok());
  EXPECT_EQ(g.session->raw_command("-exec-continue").error().message(), "whatever");
  // A raw command's error leaves the running state as it was.
  EXPECT_FALSE(g.session->halted());
  EXPECT_EQ(g.session->pause().value()["halted"], true);
  // Pausing sends -exec-interrupt and then asks for the frame.
  EXPECT_EQ(g.sent(), (Lines{"-break-insert \"main\"", "-exec-continue", "-exec-interrupt", "-stack-info-frame"}));
}

TEST(DebugOperations, RegistersKeepOnlyNamedReadableNumbers) {
  ScriptedGdb g(json{{"-data-list-register-names", {R"(^done,register-names=["a0","","pc"])"}},
                 {"-data-list-register-values x",
                  {R"(^done,register-values=[{number="0",value="0x1"},{number="1",value="0x2"},)"
                   R"({number="2",value="0x3"},{number="7",value="0x4"},{number="x",value="0x5"},)"
                   R"({number="+2",value="0x6"},{number="02",value="0x7"},{number="-0",value="0x8"}])"}}});
  // Register numbers index the name list. The empty name at index 1 and the out-of-range 7 are
  // dropped, and so are "x", "+2" and "-0". "02" reads as 2, and its 0x7 replaces the earlier 0x3
  // for pc, so the last value for a name wins.
  EXPECT_EQ(g.session->registers().value(), json({{"registers", {{"a0", "0x1"}, {"pc", "0x7"}}}}));
  EXPECT_EQ(g.sent(), (Lines{"-data-list-register-names", "-data-list-register-values x"}));
}

TEST(DebugOperations, VariablesIgnoreARefusedFrameSelection) {
  ScriptedGdb g(json{{"-stack-select-frame -1", {R"(^error,msg="Frame not found")"}},
                 {"-stack-list-variables --all-values",
                  {R"(^done,variables=[{name="a",arg="1",value="10"},{name="s",value="{x = 1}"}])"}}});
  // The refused frame selection is ignored and the variables are still listed. The frame number is
  // echoed back, and the `arg` field is not passed on.
  EXPECT_EQ(g.session->variables(-1).value(),
            json({{"frame", -1}, {"variables", {{{"name", "a"}, {"value", "10"}}, {{"name", "s"}, {"value", "{x = 1}"}}}}}));
  EXPECT_EQ(g.sent(), (Lines{"-stack-select-frame -1", "-stack-list-variables --all-values"}));
}

TEST(DebugOperations, ExpandDeletesItsObjectEvenWhenChildrenFail) {
  ScriptedGdb g(json{{"-var-create - * \"cfg\"", {R"(^done,name="var1",numchild="2",value="{...}",type="struct cfg")"}},
                 {"-var-list-children --all-values \"var1\"", {R"(^error,msg="no children")"}},
                 {"-var-create - * \"plain\"", {R"(^done,value="3",type="int")"}}});
  // The children list is empty because GDB refused it, and numchild is not passed on.
  EXPECT_EQ(g.session->expand_variable("cfg").value(),
            json({{"children", json::array()}, {"expression", "cfg"}, {"type", "struct cfg"}, {"value", "{...}"}}));
  // The created object var1 is deleted even after the children request failed.
  EXPECT_EQ(g.sent(), (Lines{"-var-create - * \"cfg\"", "-var-list-children --all-values \"var1\"",
                             "-var-delete \"var1\""}));
  EXPECT_EQ(g.session->expand_variable("plain").value()["value"], "3");
  EXPECT_EQ(g.sent(), Lines{"-var-create - * \"plain\""});  // no name: no further exchange
}

// Dump lines hold 16 bytes each and start with the block's begin address plus the line's offset,
// written as 0x and 8 hex digits. Only the first memory block appears in the dump.
TEST(DebugOperations, MemoryDump) {
  ScriptedGdb g(
      json{{"-data-read-memory-bytes \"0x3ffb0000\" 20",
        {R"(^done,memory=[{begin="0x3ffb0000",contents="000102030405060708090a0b0c0d0e0f10111213"},{begin="0x0",contents="ff"}])"}},
       {"-data-read-memory-bytes \"plain\" 2", {R"(^done,memory=[{begin="3ffb0000",contents="abc"}])"}},
       {"-data-read-memory-bytes \"twice\" 1", {R"(^done,memory=[{begin="0x0x10",contents="aa"}])"}},
       {"-data-read-memory-bytes \"&buf\" 1", {R"(^done,memory=[{begin="&buf",contents="aa"}])"}},
       {"-data-read-memory-bytes \"none\" 0", {"^done"}},
       {"-data-read-memory-bytes \"bad\" -1", {R"(^error,msg="Invalid count")"}}});
  json two = g.session->read_memory("0x3ffb0000", 20).value();
  EXPECT_EQ(two["dump"],
            "0x3ffb0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n0x3ffb0010: 10 11 12 13");
  EXPECT_EQ(two["begin"], "0x3ffb0000");
  EXPECT_EQ(two["count"], 20);
  // A begin address without 0x is still read as hex, and the odd-length "abc" is split into "ab"
  // and "c".
  EXPECT_EQ(g.session->read_memory("plain", 2).value()["dump"], "0x3ffb0000: ab c");
  EXPECT_EQ(g.session->read_memory("twice", 1).value()["dump"], "0x00000010: aa");
  EXPECT_EQ(g.session->read_memory("&buf", 1).value()["dump"], "0x00000000: aa");
  // A bare ^done yields an empty dump and hex, with the begin taken from the requested address.
  EXPECT_EQ(g.session->read_memory("none", 0).value(),
            json({{"address", "none"}, {"begin", "none"}, {"count", 0}, {"dump", ""}, {"hex", ""}}));
  // A negative count is sent to GDB unchanged, and GDB's own message comes back as the error.
  EXPECT_EQ(g.session->read_memory("bad", -1).error().message(), "Invalid count");
}

TEST(DebugOperations, TextsReachGdbAsOneParameter) {
  // The script key is the exact command line: the expression is quoted, with the quote, the
  // backslash and the newline escaped, so it reaches GDB as one parameter.
  ScriptedGdb g(json{{R"(-data-evaluate-expression "a \"b\" \\c\nd")", {R"(^done,value="1")"}}});
  EXPECT_EQ(g.session->evaluate("a \"b\" \\c\nd").value(), json({{"expression", "a \"b\" \\c\nd"}, {"value", "1"}}));
  EXPECT_EQ(g.sent(), Lines{R"(-data-evaluate-expression "a \"b\" \\c\nd")"});
}

TEST(DebugOperations, BreakpointRecord) {
  ScriptedGdb g(json{{"-break-insert \"main.cpp:12\"",
                  {R"(^done,bkpt={number="2",type="breakpoint",addr="0x400d1234",func="loop",file="main.cpp",fullname="/src/main.cpp",line="12"})"}}});
  // The address, function, file and line come from the bkpt record, fullname is dropped, and the
  // requested location is echoed back.
  EXPECT_EQ(g.session->set_breakpoint("main.cpp:12").value(),
            json({{"address", "0x400d1234"}, {"file", "main.cpp"}, {"function", "loop"}, {"line", "12"},
                  {"location", "main.cpp:12"}, {"number", "2"}}));
}

TEST(DebugOperations, StepKinds) {
  ScriptedGdb g(json{{"-exec-finish", {R"(^error,msg="\"finish\" not meaningful in the outermost frame.")"}},
                 {"-exec-next", {"^running", R"(*running,thread-id="all")", "(gdb) ", R"(*stopped,reason="end-stepping-range")"}}});
  // Step kinds must match exactly and case-sensitively, so "Over", "OVER" and " over" are all
  // refused.
  for (const char* kind : {"Over", "OVER", " over", "a\"b\t"}) {
    auto refused = g.session->step(kind);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("unknown step kind \"")) << kind;
    EXPECT_TRUE(refused.error().message().ends_with("\" — use over | into | out")) << kind;
  }
  // The refused kind is quoted in the message with its quote and its tab escaped.
  EXPECT_EQ(g.session->step("a\"b\t").error().message(), "unknown step kind \"a\\\"b\\t\" — use over | into | out");
  EXPECT_TRUE(g.sent().empty());
  // "out" sends -exec-finish and still reports halted after GDB's error, then asks for the frame.
  EXPECT_EQ(g.session->step("out").value()["halted"], true);
  // "over" sends -exec-next, and the exchange reads past ^running and the prompt to *stopped
  // before the frame is asked for.
  EXPECT_EQ(g.session->step("over").value()["halted"], true);
  EXPECT_EQ(g.sent(), (Lines{"-exec-finish", "-stack-info-frame", "-exec-next", "-stack-info-frame"}));
}

TEST(DebugOperations, RawCommandPaths) {
  ScriptedGdb g(json{{"-interpreter-exec console \"info registers\"", {R"(~"pc 0x1\n")", R"(&"warning\n")", "^done"}},
                 {"-interpreter-exec console \"frob\"", {R"(&"Undefined command: \"frob\".\n")", R"(^error,msg="Undefined command")"}},
                 {"-stack-list-frames", {R"(^done,stack=[frame={level="0"}])"}},
                 {"-bad", {R"(^error,msg="Undefined MI command: bad")"}}});
  // Outer white space is trimmed. Text without a leading '-' is wrapped as a quoted console
  // command, and the console (~) and log (&) stream texts are joined into "output".
  EXPECT_EQ(g.session->raw_command("  info registers \n").value(),
            json({{"command", "info registers"}, {"output", "pc 0x1\nwarning\n"}}));
  // A command starting with '-' is sent as it stands, and its result record is parsed into JSON.
  EXPECT_EQ(g.session->raw_command("-stack-list-frames").value(),
            json({{"command", "-stack-list-frames"}, {"result", {{"stack", {{{"level", "0"}}}}}}}));
  // A console command answered with ^error still succeeds and returns the streamed text, while an
  // MI command's error becomes the call's error.
  EXPECT_EQ(g.session->raw_command("frob").value()["output"], "Undefined command: \"frob\".\n");
  EXPECT_EQ(g.session->raw_command("-bad").error().message(), "Undefined MI command: bad");
  // A blank command trims to "" and is still sent as an empty console command.
  EXPECT_EQ(g.session->raw_command("   ").value(), json({{"command", ""}, {"output", ""}}));
  EXPECT_EQ(g.sent().back(), "-interpreter-exec console \"\"");
}

// A stop reported after an exchange ended is skipped by the next one, whose
// answer is its own; garbage lines are passed over.
TEST(DebugOperations, LateAsyncOutputAndGarbageBelongToNoExchange) {
  ScriptedGdb g(json{{"-exec-continue", {"^running", R"(*running,thread-id="all")", "(gdb) ", "garbage ][",
                                     R"(*stopped,reason="breakpoint-hit")"}},
                 {"-data-evaluate-expression \"x\"", {"}{ more garbage", R"(^done,value="5")"}}});
  ASSERT_TRUE(g.session->continue_execution().ok());
  // The pause exchange must step over the garbage line and the late *stopped record from the
  // continue.
  EXPECT_EQ(g.session->pause().value()["halted"], true);
  // The evaluate exchange skips its own garbage line before the ^done answer.
  EXPECT_EQ(g.session->evaluate("x").value()["value"], "5");
}

TEST(DebugOperations, SilentGdbTimesOutAndTheSessionStaysUsable) {
  DebugTimings quick;
  // The exchange timeout is shortened to 300 ms so that the unanswered command fails quickly.
  quick.exchange = 300ms;
  ScriptedGdb g(json{{"-data-evaluate-expression \"slow\"", nullptr}}, quick);
  // A null script entry gets no answer, and the timeout error names the command in backticks.
  EXPECT_EQ(g.session->evaluate("slow").error().message(), "GDB timed out on `-data-evaluate-expression \"slow\"`");
  // After the timeout, the next exchange still completes; "fast" comes back with a null value.
  EXPECT_EQ(g.session->evaluate("fast").value()["value"], nullptr);
}

// A GDB that nests its answer without end fails that exchange with a clear
// error, not the process; the next exchange reads its own answer.
TEST(DebugOperations, AnAnswerNestedTooDeepFailsItsExchangeOnly) {
  // The 100000 opening brackets go past the 256-level nesting limit named in the error.
  ScriptedGdb g(json{{"-stack-list-frames", {"^done,stack=" + std::string(100000, '[')}},
                     {"-data-evaluate-expression \"x\"", {R"(^done,value="5")"}}});
  EXPECT_EQ(g.session->backtrace().error().message(),
            "GDB's answer to `-stack-list-frames` nests values deeper than 256 levels");
  EXPECT_EQ(g.session->evaluate("x").value()["value"], "5");
}

TEST(DebugOperations, QuitEndsBothChildrenAndCanRunTwice) {
  ScriptedGdb g(json::object());
  // The pids are taken before quit, so that /proc can be checked afterwards.
  pid_t gdb = g.session->gdb_pid(), openocd = g.session->openocd_pid();
  g.session->quit();
  // Quit sends -gdb-exit, and afterwards neither child has a /proc entry.
  EXPECT_EQ(g.sent(), Lines{"-gdb-exit"});
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(gdb)));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(openocd)));
  // A second quit returns without failing, and any later exchange fails with an IO error.
  g.session->quit();
  EXPECT_EQ(g.session->evaluate("x").error().message().substr(0, 10), "IO error: ");
}

}  // namespace
}  // namespace zav::tools
