/*
 * Checks parse_cli, which turns argv words into either a Cli holding one command variant or a
 * ParserExit carrying an exit code and the text meant for stdout and stderr. The helpers prepend a
 * program path, then unwrap whichever outcome a test expects; on the other outcome they record a
 * failure and return a default so the test can continue. The record tests check defaults and
 * parsed values command by command. A parameterized table checks that help and version end with
 * code 0 and write only to out, while usage errors end with code 2 and write only to err.
 */
#include "main/parse_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zav {
namespace {

// parse_cli takes argv[0] as the program path; the last test shows usage lines use its file name.
std::vector<std::string> with_program(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/local/bin/zav");
  return words;
}

// On an exit it records a failure and returns a TestCmd placeholder, so the later EXPECTs fail on
// values rather than crash.
Cli parsed(std::vector<std::string> words) {
  Result<Cli, ParserExit> result = parse_cli(with_program(words));
  if (!result) {
    const ParserExit& exit = result.error();
    ADD_FAILURE() << "parse ended with " << exit.code << ": " << exit.err << exit.out;
    return Cli{TestCmd{}};
  }
  return *result;
}

// The inverse of parsed: it returns the exit, and fails the test when a command came back instead.
ParserExit parse_exit(std::vector<std::string> words) {
  Result<Cli, ParserExit> result = parse_cli(with_program(words));
  if (!result) return result.error();
  ADD_FAILURE() << "parse gave a command";
  return {};
}

// Unwraps the expected command alternative. On a mismatch, the printed variant index shows which
// command was parsed instead.
template <class T>
T record(std::vector<std::string> words) {
  Cli cli = parsed(words);
  if (!std::holds_alternative<T>(cli.command)) {
    ADD_FAILURE() << "wrong command variant " << cli.command.index();
    return T{};
  }
  return std::get<T>(cli.command);
}

// ---- records ---------------------------------------------------------------

TEST(ParseCli, InitDefaults) {
  // With no options, baud falls back to 9600, every optional stays empty and every flag stays
  // false.
  InitArgs a = record<InitArgs>({"init"});
  EXPECT_EQ(a.baud, 9600u);
  EXPECT_FALSE(a.port);
  EXPECT_FALSE(a.backend);
  EXPECT_FALSE(a.force);
  EXPECT_FALSE(a.cloud);
  EXPECT_FALSE(a.offline);
}

TEST(ParseCli, InitWithEveryOption) {
  // The --name=value form works like a separate value, and a baud of zero is accepted.
  InitArgs a = record<InitArgs>(
      {"init", "--port", "/dev/ttyUSB0", "--baud=0", "--force", "--backend", "arduino", "--cloud", "--offline"});
  EXPECT_EQ(a.port, "/dev/ttyUSB0");
  EXPECT_EQ(a.baud, 0u);
  EXPECT_TRUE(a.force);
  EXPECT_EQ(a.backend, "arduino");
  EXPECT_TRUE(a.cloud);
  EXPECT_TRUE(a.offline);
}

TEST(ParseCli, CompileAndFlash) {
  // Options may come before or after the positional file.
  CompileArgs c = record<CompileArgs>({"compile", "sketch.ino", "--json", "--board", "arduino:avr:uno"});
  EXPECT_EQ(c.file, "sketch.ino");
  EXPECT_EQ(c.board, "arduino:avr:uno");
  EXPECT_TRUE(c.json);

  // A leading '+' is accepted in an unsigned value. A board that is not given stays empty.
  FlashArgs f = record<FlashArgs>({"flash", "--manual-reset", "dir", "--baud", "+115200", "--port", "COM3"});
  EXPECT_EQ(f.file, "dir");
  EXPECT_EQ(f.port, "COM3");
  EXPECT_EQ(f.baud, 115200u);
  EXPECT_TRUE(f.manual_reset);
  EXPECT_FALSE(f.board);
}

TEST(ParseCli, MonitorTimeoutIsFractionalOrAbsent) {
  // The timeout is an optional double, so fractions parse and the bare command leaves it empty.
  EXPECT_DOUBLE_EQ(*record<MonitorArgs>({"monitor", "--timeout", "2.5"}).timeout, 2.5);
  MonitorArgs bare = record<MonitorArgs>({"monitor"});
  EXPECT_FALSE(bare.timeout);
  EXPECT_FALSE(bare.baud);
  EXPECT_FALSE(bare.port);
}

TEST(ParseCli, OtaDeployKeepsDeviceTypesInOrderWithCommas) {
  // Repeated --device-type values accumulate in order, and a comma inside one value is not split.
  // A negative retry count only gets through in the = form; the ending table shows "--retries -3"
  // is refused because -3 reads as an option. A '+' sign is accepted.
  OtaCommand ota = record<OtaCommand>({"ota", "deploy", "fw.bin", "--version", "1.2.0", "--group", "lab",
                                       "--device-type", "esp32", "--device-type", "esp32s3", "--device-type",
                                       "a,b", "--retries=-3", "--max-in-flight", "+4"});
  ASSERT_TRUE(std::holds_alternative<OtaDeployArgs>(ota.command));
  const auto& d = std::get<OtaDeployArgs>(ota.command);
  EXPECT_EQ(d.binary, "fw.bin");
  EXPECT_EQ(d.version, "1.2.0");
  EXPECT_EQ(d.group, "lab");
  EXPECT_EQ(d.device_types, (std::vector<std::string>{"esp32", "esp32s3", "a,b"}));
  EXPECT_EQ(d.retries, -3);
  EXPECT_EQ(d.max_in_flight, 4);
  EXPECT_FALSE(d.project);
  EXPECT_FALSE(d.name);
}

TEST(ParseCli, OtaDeployWithoutDeviceTypesHasAnEmptyList) {
  // The parser does not check the version's form; a bare "1" passes here and is refused later by
  // deploy_ota.
  OtaCommand ota = record<OtaCommand>({"ota", "deploy", "fw.bin", "--version", "1", "--group", "g"});
  EXPECT_TRUE(std::get<OtaDeployArgs>(ota.command).device_types.empty());
}

TEST(ParseCli, OtaStatusListDevices) {
  // The deployment id is an optional positional, and list and devices carry no data.
  EXPECT_FALSE(std::get<OtaStatusArgs>(record<OtaCommand>({"ota", "status"}).command).deployment_id);
  EXPECT_EQ(std::get<OtaStatusArgs>(record<OtaCommand>({"ota", "status", "dep-1"}).command).deployment_id, "dep-1");
  EXPECT_TRUE(std::holds_alternative<OtaList>(record<OtaCommand>({"ota", "list"}).command));
  EXPECT_TRUE(std::holds_alternative<OtaDevices>(record<OtaCommand>({"ota", "devices"}).command));
}

// The two capture_ms fields differ in width: diagnose takes up to the 64-bit maximum, repair up to
// the 32-bit maximum. One past either limit is a usage error with code 2.
TEST(ParseCli, CaptureMsWidthsDiffer) {
  EXPECT_EQ(record<DiagnoseArgs>({"diagnose", "--capture-ms", "18446744073709551615"}).capture_ms,
            18446744073709551615ull);
  EXPECT_EQ(record<RepairArgs>({"repair", "--capture-ms", "4294967295"}).capture_ms, 4294967295u);
  EXPECT_EQ(parse_exit({"diagnose", "--capture-ms", "18446744073709551616"}).code, 2);
  EXPECT_EQ(parse_exit({"repair", "--capture-ms", "4294967296"}).code, 2);
}

// The interval defaults to 3.0 seconds, -w is the short form of --watch, and an interval of zero
// is allowed.
TEST(ParseCli, FleetWatchAndInterval) {
  FleetArgs bare = record<FleetArgs>({"fleet"});
  EXPECT_FALSE(bare.watch);
  EXPECT_DOUBLE_EQ(bare.interval, 3.0);
  FleetArgs f = record<FleetArgs>({"fleet", "-w", "--interval", "0.25", "--deployment", "d", "--json"});
  EXPECT_TRUE(f.watch);
  EXPECT_DOUBLE_EQ(f.interval, 0.25);
  EXPECT_EQ(f.deployment, "d");
  EXPECT_TRUE(f.json);
  EXPECT_TRUE(record<FleetArgs>({"fleet", "--watch"}).watch);
  EXPECT_DOUBLE_EQ(record<FleetArgs>({"fleet", "--interval=0"}).interval, 0.0);
}

// mcp serves when no subcommand is given. Host and port before a subcommand stay on McpArgs, and
// port 0 is accepted.
TEST(ParseCli, McpDefaultsAndSubcommands) {
  McpArgs serve = record<McpArgs>({"mcp"});
  EXPECT_EQ(serve.host, "127.0.0.1");
  EXPECT_EQ(serve.port, 3010);
  EXPECT_FALSE(serve.command);

  McpArgs restart = record<McpArgs>({"mcp", "--host", "0.0.0.0", "--port", "3011", "restart"});
  EXPECT_EQ(restart.host, "0.0.0.0");
  EXPECT_EQ(restart.port, 3011);
  ASSERT_TRUE(restart.command);
  EXPECT_TRUE(std::holds_alternative<McpRestart>(*restart.command));

  EXPECT_EQ(record<McpArgs>({"mcp", "--port", "0"}).port, 0);
  McpArgs logs = record<McpArgs>({"mcp", "logs", "--lines", "20"});
  EXPECT_EQ(std::get<McpLogsArgs>(*logs.command).lines, 20u);
  // lines is optional, so logs without --lines leaves it empty.
  EXPECT_FALSE(std::get<McpLogsArgs>(*record<McpArgs>({"mcp", "logs"}).command).lines);
  EXPECT_TRUE(std::holds_alternative<McpStop>(*record<McpArgs>({"mcp", "stop"}).command));
}

// auth alone is valid and leaves command empty, unlike ota, provision and pi, which end with code
// 2 when bare.
TEST(ParseCli, AuthAloneHasNoSubcommand) {
  EXPECT_FALSE(record<AuthCommand>({"auth"}).command);
  AuthCommand login = record<AuthCommand>({"auth", "login", "--email", "a@b.c", "--password", "pw"});
  const auto& l = std::get<AuthLoginArgs>(*login.command);
  EXPECT_EQ(l.email, "a@b.c");
  EXPECT_EQ(l.password, "pw");
  EXPECT_FALSE(l.server);
  EXPECT_EQ(std::get<AuthLogoutArgs>(*record<AuthCommand>({"auth", "logout", "--server", "s"}).command).server, "s");
  EXPECT_TRUE(std::holds_alternative<AuthStatus>(*record<AuthCommand>({"auth", "status"}).command));
}

// deauth reuses the logout record, so its server option behaves the same way.
TEST(ParseCli, DeauthCarriesTheLogoutRecord) {
  EXPECT_EQ(record<DeauthCmd>({"deauth", "--server", "https://x"}).args.server, "https://x");
  EXPECT_FALSE(record<DeauthCmd>({"deauth"}).args.server);
}

// Only project is required. out defaults to credentials.h and the other fields stay empty.
TEST(ParseCli, ProvisionBatchDefaults) {
  BatchArgs b = record<ProvisionCommand>({"provision", "batch", "--project", "p-1"}).batch;
  EXPECT_EQ(b.project, "p-1");
  EXPECT_EQ(b.out, "credentials.h");
  EXPECT_FALSE(b.count);
  EXPECT_FALSE(b.fleet_url);
  EXPECT_FALSE(b.secret);
}

// The prompt is a single positional word, so a multi-word prompt must arrive as one argument.
// --no-stream may come before or after it, and "--" lets a prompt that starts with a dash through.
TEST(ParseCli, AgentPromptIsOneWordAndNoStreamGoesAnywhere) {
  AgentArgs a = record<AgentArgs>({"agent", "--no-stream", "blink the led twice"});
  EXPECT_EQ(a.prompt, "blink the led twice");
  EXPECT_TRUE(a.no_stream);
  EXPECT_TRUE(record<AgentArgs>({"agent", "hello", "--no-stream"}).no_stream);
  EXPECT_EQ(record<AgentArgs>({"agent", "--", "-3"}).prompt, "-3");
}

TEST(ParseCli, PiProbeAndPolicy) {
  PiProbeArgs p = record<PiCommand>({"pi", "probe", "--host", "10.0.0.2", "--sweep"}).probe;
  EXPECT_EQ(p.host, "10.0.0.2");
  EXPECT_TRUE(p.sweep);
  EXPECT_FALSE(p.json);

  PolicyArgs shown = record<PolicyArgs>({"policy", "--json"});
  EXPECT_TRUE(shown.json);
  EXPECT_FALSE(shown.clear);
  // --json given before clear stays with policy. Given after clear it is refused, as the ending
  // table shows.
  PolicyArgs cleared = record<PolicyArgs>({"policy", "--json", "clear", "--yes"});
  EXPECT_TRUE(cleared.json);
  ASSERT_TRUE(cleared.clear);
  EXPECT_TRUE(cleared.clear->yes);
}

// --elf before start fills DebugCommand.elf, and the start request's own elf stays empty.
TEST(ParseCli, DebugOptionsBeforeStartStayWithDebug) {
  DebugCommand bare = record<DebugCommand>({"debug", "--elf", "fw.elf"});
  EXPECT_EQ(bare.elf, "fw.elf");
  EXPECT_FALSE(bare.command);

  DebugCommand start = record<DebugCommand>({"debug", "--elf", "x", "start", "--board", "esp32"});
  ASSERT_TRUE(start.command);
  const auto& s = std::get<tools::DebugStartRequest>(*start.command);
  EXPECT_FALSE(s.elf);
  EXPECT_EQ(s.board, "esp32");

  DebugCommand check = record<DebugCommand>({"debug", "check", "--board", "stm32"});
  EXPECT_EQ(std::get<DebugCheckArgs>(*check.command).board, "stm32");
}

// The hidden --background flag is still parsed like any other.
TEST(ParseCli, UpdateBackgroundIsAcceptedThoughHidden) {
  UpdateArgs u = record<UpdateArgs>({"update", "--background"});
  EXPECT_TRUE(u.background);
  EXPECT_FALSE(u.check);
  EXPECT_TRUE(record<UpdateArgs>({"update", "--check"}).check);
}

// These commands take nothing more; the ending table shows that any extra word or flag after them
// is a usage error.
TEST(ParseCli, CommandsWithoutArguments) {
  EXPECT_TRUE(std::holds_alternative<DoctorCmd>(parsed({"doctor"}).command));
  EXPECT_TRUE(std::holds_alternative<StatusCmd>(parsed({"status"}).command));
  EXPECT_TRUE(std::holds_alternative<CleanCmd>(parsed({"clean"}).command));
  EXPECT_TRUE(std::holds_alternative<TestCmd>(parsed({"test"}).command));
  EXPECT_TRUE(std::holds_alternative<ConnectCmd>(parsed({"connect"}).command));
  EXPECT_TRUE(record<InstallDepsArgs>({"install-deps", "--force"}).force);
}

// ---- endings of the parse ----------------------------------------------------

struct EndingCase {
  std::vector<std::string> words;
  // 0 for help and version endings, 2 for usage errors.
  int code;
  const char* expected_in_output;  // must appear on the stream the code implies
};

// Joins the words with single spaces to name a case.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// gtest uses this overload to print a parameter, so a failing row reads as the command line that
// produced it.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << "zav " << joined(c.words); }

class ParseEndings : public ::testing::TestWithParam<EndingCase> {};

// A code of 0 means the text goes to out and err stays empty; any other code means the reverse.
// Both halves are checked.
TEST_P(ParseEndings, EndBeforeAnyCommand) {
  const EndingCase& c = GetParam();
  ParserExit exit = parse_exit(c.words);
  EXPECT_EQ(exit.code, c.code);
  const std::string& shown = c.code == 0 ? exit.out : exit.err;
  const std::string& silent = c.code == 0 ? exit.err : exit.out;
  EXPECT_NE(shown.find(c.expected_in_output), std::string::npos) << shown;
  EXPECT_EQ(silent, "");
}

// Help is reachable as a flag and as a help subcommand at any depth. Bare commands that need a
// subcommand print their help as a usage error. The usage errors cover unknown words, extra
// arguments, missing required values, repeated options, values that look like flags, =value on
// flags, and numbers with hex, exponent, fraction, sign or overflow problems.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEndings,
    ::testing::Values(
        // help and version
        EndingCase{{"--version"}, 0, "zav 0.2.40\n"}, EndingCase{{"-V"}, 0, "zav 0.2.40\n"},
        EndingCase{{"--help"}, 0, "Usage: zav [OPTIONS] <COMMAND>"},
        EndingCase{{"help"}, 0, "Usage: zav [OPTIONS] <COMMAND>"},
        EndingCase{{"help", "init"}, 0, "Usage: zav init [OPTIONS]"},
        EndingCase{{"help", "ota", "deploy"}, 0, "Usage: zav ota deploy"},
        EndingCase{{"ota", "help", "deploy"}, 0, "Usage: zav ota deploy"},
        EndingCase{{"mcp", "help", "logs"}, 0, "Usage: zav mcp logs"},
        EndingCase{{"ota", "deploy", "-h"}, 0, "Usage: zav ota deploy"},
        EndingCase{{"compile", "--help"}, 0, "Usage: zav compile [OPTIONS] <FILE>"},
        // bare commands that need a subcommand: their help, as a usage error
        EndingCase{{}, 2, "Usage: zav [OPTIONS] <COMMAND>"}, EndingCase{{"ota"}, 2, "Usage: zav ota [OPTIONS] <COMMAND>"},
        EndingCase{{"provision"}, 2, "Usage: zav provision [OPTIONS] <COMMAND>"},
        EndingCase{{"pi"}, 2, "Usage: zav pi [OPTIONS] <COMMAND>"},
        // usage errors
        EndingCase{{"nope"}, 2, "unrecognized subcommand 'nope'"},
        EndingCase{{"ota", "nope"}, 2, "unrecognized subcommand 'nope'"},
        EndingCase{{"help", "nope"}, 2, "unrecognized subcommand 'nope'"},
        EndingCase{{"doctor", "--json"}, 2, "'--json'"}, EndingCase{{"status", "--force"}, 2, "'--force'"},
        EndingCase{{"clean", "x"}, 2, "'x'"}, EndingCase{{"test", "--help=1"}, 2, "--help"},
        EndingCase{{"connect", "-w"}, 2, "'-w'"}, EndingCase{{"init", "-V"}, 2, "'-V'"},
        EndingCase{{"compile"}, 2, "FILE"}, EndingCase{{"compile", "a", "b"}, 2, "'b'"},
        EndingCase{{"flash", "a", "--json"}, 2, "'--json'"},
        EndingCase{{"ota", "status", "--json"}, 2, "'--json'"},
        EndingCase{{"ota", "deploy", "fw.bin", "--group", "g"}, 2, "--version"},
        EndingCase{{"ota", "deploy", "fw.bin", "--version", "1"}, 2, "--group"},
        EndingCase{{"ota", "deploy", "--version", "1", "--group", "g"}, 2, "BINARY"},
        EndingCase{{"ota", "deploy", "f", "--version", "1", "--group", "g", "--retries", "-3"}, 2, "--retries"},
        EndingCase{{"ota", "deploy", "f", "--version", "1", "--group", "g", "--retries", "1.5"}, 2, "--retries"},
        EndingCase{{"ota", "deploy", "f", "--version", "1", "--version", "2", "--group", "g"}, 2, "--version"},
        EndingCase{{"init", "--force=true"}, 2, "--force"}, EndingCase{{"init", "--force", "--force"}, 2, "--force"},
        EndingCase{{"init", "--baud", "4294967296"}, 2, "--baud"}, EndingCase{{"init", "--baud", "0x10"}, 2, "0x10"},
        EndingCase{{"init", "--port", "a", "--port", "b"}, 2, "--port"}, EndingCase{{"init", "--port"}, 2, "--port"},
        EndingCase{{"init", "--port", "--force"}, 2, "--port"},
        EndingCase{{"monitor", "--baud", "fast"}, 2, "fast"}, EndingCase{{"monitor", "--timeout", "soon"}, 2, "soon"},
        EndingCase{{"diagnose", "--capture-ms", "-5"}, 2, "--capture-ms"},
        EndingCase{{"diagnose", "--capture-ms=-5"}, 2, "--capture-ms"},
        EndingCase{{"fleet", "-w", "-w"}, 2, "--watch"}, EndingCase{{"fleet", "--interval", "x"}, 2, "x"},
        EndingCase{{"mcp", "--port", "70000"}, 2, "70000"}, EndingCase{{"mcp", "--port", "port"}, 2, "--port"},
        EndingCase{{"mcp", "stop", "--host", "x"}, 2, "'--host'"},
        EndingCase{{"mcp", "restart", "--port", "3011"}, 2, "'--port'"},
        EndingCase{{"mcp", "stop", "++", "--host", "x"}, 2, "'++'"},
        EndingCase{{"mcp", "logs", "--lines", "-1"}, 2, "--lines"},
        EndingCase{{"mcp", "stop", "restart"}, 2, "'restart'"},
        EndingCase{{"auth", "--email", "a@b.c"}, 2, "'--email'"},
        EndingCase{{"policy", "clear", "--json"}, 2, "'--json'"},
        EndingCase{{"debug", "check", "--elf", "x"}, 2, "'--elf'"},
        EndingCase{{"provision", "batch"}, 2, "--project"},
        EndingCase{{"provision", "batch", "--project", "p", "--count", "-1"}, 2, "--count"},
        EndingCase{{"agent"}, 2, "PROMPT"}, EndingCase{{"agent", "blink", "the", "led"}, 2, "'the'"},
        EndingCase{{"agent", "-3"}, 2, "'-3'"}, EndingCase{{"repair", "--baud", "1e3"}, 2, "1e3"},
        EndingCase{{"update", "--background=yes"}, 2, "--background"}, EndingCase{{"--version=1"}, 2, "--version"},
        EndingCase{{"doctor", "status"}, 2, "'status'"}));

// The usage line is built from the file name of argv[0] rather than a fixed program name.
TEST(ParseCli, UsageLinesNameTheProgramByItsFileName) {
  Result<Cli, ParserExit> result = parse_cli({"/opt/tools/zav-dev", "init", "--bogus"});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().err.find("Usage: zav-dev init"), std::string::npos);
}

}  // namespace
}  // namespace zav
