/*
 * Runs the program inside a bench folder and writes a transcript of each command: its words, the
 * environment changes, the exit status, the output, every file it added, changed or removed, and
 * the calls the fake tools recorded. The constructor registers the bench root with the case's
 * normaliser and points the network settings at a dead address. It then saves that environment as
 * the base that later changes are shown against. Each command is framed by a snapshot taken just
 * before it and one taken after it. A mutex-guarded set of bench roots lets live_sandboxes list
 * the benches that exist at that moment.
 */
#include "differential/sandbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "support/fake_tools.h"
#include "support/init_bench.h"

namespace zav::difftest {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Folders the harness fills itself: the fakes and their records, the fake
// sysfs tree; and what the compiler leaves while the fakes build for real:
// its intermediate objects and its scratch files in TMPDIR ("tmp/ccXXXXXX…").
bool ignored(const fs::path& relative) {
  // The top-level folders bin, fake, sys and harness are skipped whole, as is any path with an obj
  // component at any depth.
  auto first = *relative.begin();
  if (first == "bin" || first == "fake" || first == "sys" || first == "harness") return true;
  for (const auto& part : relative)
    if (part == "obj") return true;
  std::string name = relative.filename().string();
  // Only files directly in tmp whose name starts with cc and has at least eight characters are
  // skipped, e.g. tmp/ccAb12Cd; tmp/cc and tmp/sub/ccAb12Cd stay.
  return first == "tmp" && relative.parent_path() == "tmp" && name.size() >= 8 && name.rfind("cc", 0) == 0;
}

// The view of a file the transcript prints: a process id stands for any;
// policy.json's states are put in key order, because the server writes them
// in the order of a hash table whose history depends on how its writer
// thread batched the calls, and its wall-clock sums are measured times.
std::string shown_content(const std::string& path, const std::string& content) {
  std::string name = fs::path(path).filename().string();
  // Only digits, spaces and newlines count, so a pid file holding "1234\n" is masked, while one
  // with any other character is shown as it is. An empty file is never masked.
  bool digits_only = !content.empty() && content.find_first_not_of("0123456789 \n") == std::string::npos;
  if (digits_only && name.ends_with(".pid")) return "<PID>";
  // Any digits-only update.lock gets these same two placeholders, however many numbers it holds.
  if (digits_only && name == "update.lock") return "<PID> <UNIX_TIME>";
  if (name != "policy.json") return content;
  using ordered = nlohmann::ordered_json;
  // Parsing runs with exceptions off. Content that is not JSON, or has no nodes object, is shown
  // unchanged.
  ordered graph = ordered::parse(content, nullptr, false);
  if (graph.is_discarded() || !graph.is_object() || !graph.contains("nodes") || !graph["nodes"].is_object())
    return content;
  // The comparison is made before reordering, so the note tells whether the writer's text was
  // exactly a two-space dump of what it parsed to.
  std::string layout = graph.dump(2) == content ? "2-space JSON" : "other than 2-space JSON";
  std::vector<std::pair<std::string, ordered>> nodes;
  // The nodes are copied out, sorted by key and put back into a fresh object, because ordered_json
  // would otherwise print them in the file's order.
  for (auto it = graph["nodes"].begin(); it != graph["nodes"].end(); ++it) nodes.emplace_back(it.key(), it.value());
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  graph["nodes"] = ordered::object();
  for (auto& [key, node] : nodes) graph["nodes"][key] = node;
  if (graph.contains("edges") && graph["edges"].is_array())
    for (auto& edge : graph["edges"])
      if (edge.is_object() && edge.contains("sum_wall_ms")) edge["sum_wall_ms"] = "<MS>";
  return "(written as " + layout + "; states in key order, times masked)\n" + graph.dump(2);
}

// A NUL byte anywhere marks the content as binary; empty content counts as text.
bool is_text(const std::string& content) { return content.find('\0') == std::string::npos; }

std::string mode_text(unsigned mode) {
  char text[8];
  // Only the permission and special bits are printed as four octal digits, e.g. a st_mode of
  // 0100755 gives 0755.
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Outside state/, text larger than this is logged by size only.
constexpr size_t kShownElsewhere = 4096;
// Files larger than this are never read; they are tracked by size, change time and inode instead.
constexpr size_t kKeptWhole = 1 << 20;

std::mutex live_mutex;
std::set<fs::path> live;

}  // namespace

std::vector<fs::path> live_sandboxes() {
  std::lock_guard lock(live_mutex);
  // The set is returned as a copy, so the caller can walk it without holding the lock.
  return {live.begin(), live.end()};
}

Sandbox::Sandbox(CaseRun& run_, const std::string& name) : run(run_) {
  const RunContext& c = run.context();
  // Registering the root as a literal turns every path under it into <name>/…; longer literals are
  // replaced first, so a nested folder registered later keeps its own name.
  run.normaliser().literal(bench.root().string(), "<" + name + ">");
  // The fake sysfs tree lies under sys, which snapshots ignore, so creating it never shows as a
  // change.
  fs::create_directories(bench.root() / "sys" / "class" / "tty");
  // Nothing reaches past loopback, no board of the machine is seen, and the
  // local server port that doctor, status and init probe answers nobody.
  bench.env["ZAV_NO_AUTO_UPDATE"] = "1";
  bench.env["ZAV_NO_NUDGE"] = "1";
  bench.env["ZAV_SYSFS_ROOT"] = (bench.root() / "sys").string();
  bench.env["ZAV_LOCAL_MCP_PORT"] = std::to_string(c.dead_port);
  bench.env["ZAV_UPDATE_BASE_URL"] = c.dead_url();
  bench.env["ZAV_ARDUINO_CLI_BASE_URL"] = c.dead_url();
  bench.env["ZAV_SDK_C_URL"] = c.dead_url() + "/sdk.tar.gz";
  bench.env["ZAV_FLEET_URL"] = c.dead_url();
  // base_env_ is taken after these defaults, so log_env prints only what a case adds, changes or
  // removes on top of them.
  base_env_ = bench.env;
  std::lock_guard lock(live_mutex);
  live.insert(bench.root());
}

Sandbox::~Sandbox() {
  std::lock_guard lock(live_mutex);
  live.erase(bench.root());
}

void Sandbox::install_fakes(const std::vector<std::string>& tools) { test::install_fake_tools(bench, tools); }

void Sandbox::write_config(const json& config) { test::write_file(bench.config_file(), config.dump(2)); }

fs::path Sandbox::write(const fs::path& relative, const std::string& content) {
  fs::path path = bench.root() / relative;
  test::write_file(path, content);
  return path;
}

// Each placeholder replaces the whole word, except {root}, which must start the word, and
// {nobody}, which may appear anywhere in it. The fixture helpers are called at each occurrence.
Words Sandbox::filled(const Words& words) {
  // The fakes report an #error line as a compiler would, for any board.
  static const char* kFailingSketch = "#error the sensor header is missing\nvoid setup() {}\nvoid loop() {}\n";
  Words out;
  for (std::string w : words) {
    if (w == "{blink}") w = test::copy_sketch_fixture(bench, "blink").string();
    if (w == "{blink.ino}") w = (test::copy_sketch_fixture(bench, "blink") / "blink.ino").string();
    if (w == "{broken}") w = test::copy_sketch_fixture(bench, "broken").string();
    if (w == "{failing}") w = write("work/failing/failing.ino", kFailingSketch).parent_path().string();
    if (w == "{port}") w = test::fake_port_file(bench).string();
    // substr(6) drops the six characters of {root}, so {root}/work becomes the bench root followed
    // by /work.
    if (w.rfind("{root}", 0) == 0) w = bench.root().string() + w.substr(6);
    for (size_t at = w.find("{nobody}"); at != std::string::npos; at = w.find("{nobody}"))
      w.replace(at, 8, run.context().dead_url());
    out.push_back(w);
  }
  return out;
}

std::string command_title(const Words& words) {
  std::string text = "zav";
  for (const auto& w : words) text += " " + shell_word(w);
  return text;
}

Case sandbox_case(const std::string& group, const std::string& title, std::vector<Words> lines,
                  std::function<void(Sandbox&)> setup, std::string stdin_text) {
  // Lines, setup and stdin are captured by value. One sandbox serves every line, so files carry
  // over, and each line gets the same stdin text.
  return {group, title, [lines, setup, stdin_text](CaseRun& run) {
            Sandbox sandbox(run);
            setup(sandbox);
            for (const Words& words : lines) sandbox.zav(sandbox.filled(words), stdin_text);
          }};
}

test::ProcessResult Sandbox::zav(const std::vector<std::string>& args, const std::string& stdin_text,
                                 std::chrono::milliseconds limit) {
  // The program path becomes argv[0], but only args go to run_logged for display, so the
  // transcript starts with zav whatever the path.
  std::vector<std::string> argv{run.context().zav.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_logged(argv, args, "", stdin_text, limit);
}

test::ProcessResult Sandbox::zav_at(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_logged(argv, args, "the copy at " + program.string(), "", kCommandLimit);
}

test::ProcessResult Sandbox::zav_in_private_network(const std::vector<std::string>& args) {
  // Whether private namespaces can be made is checked once per process and cached.
  static const bool available = test::PrivateNetwork::available();
  if (!available) {
    run.line("$ " + command_title(args));
    run.line("  (skipped: this user may not make private network namespaces here)");
    // A skipped command still logs its title and reason. It returns a default result without
    // counting a command line or taking snapshots.
    return {};
  }
  // unshare -rn enters new user and network namespaces. The shell brings loopback up and then
  // execs the program, with the remaining words as $@ and "sh" filling $0.
  std::vector<std::string> argv{
      "/usr/bin/unshare",        "-rn", "/bin/sh", "-c", "/usr/sbin/ip link set lo up && exec \"$@\"", "sh",
      run.context().zav.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_logged(argv, args, "in a private network namespace (loopback only)", "", kCommandLimit);
}

test::ProcessResult Sandbox::run_logged(const std::vector<std::string>& argv, const std::vector<std::string>& shown,
                                        const std::string& note, const std::string& stdin_text,
                                        std::chrono::milliseconds limit) {
  std::string words = "zav";
  for (const auto& w : shown) words += " " + shell_word(w);
  run.line("$ " + words);
  if (!note.empty()) run.line("  (" + note + ")");
  log_env();
  if (!stdin_text.empty()) run.line("  stdin: " + shell_word(stdin_text));

  Snapshot before = snapshot();
  test::ProcessOptions options;
  options.env = bench.env;
  options.cwd = bench.root();
  options.stdin_text = stdin_text;
  options.timeout = limit;
  test::ProcessResult r = test::run_process(argv, options);
  ++run.counts().command_lines;
  // The hook runs before the after snapshot, so files it writes are logged as changes of this
  // command.
  if (after_command) after_command();

  if (r.timed_out)
    run.line("  exit: killed after the time limit of " + std::to_string(limit.count() / 1000) + " s");
  else
    run.line("  exit: " + std::to_string(r.status));
  run.line(r.out.empty() ? "  stdout: (empty)" : "  stdout:");
  run.raw(bar_block(r.out));
  run.line(r.err.empty() ? "  stderr: (empty)" : "  stderr:");
  run.raw(bar_block(r.err));
  // Resetting the baseline to the pre-run snapshot logs only what this command did, not what setup
  // wrote between commands.
  last_ = before;
  log_changes();
  // The harness error follows the command's full transcript, so its output and file changes are
  // already logged.
  if (r.timed_out) run.harness_error("zav " + words + " ran past its time limit");
  return r;
}

void Sandbox::log_env() {
  std::vector<std::string> changed;
  for (const auto& [name, value] : bench.env) {
    auto base = base_env_.find(name);
    // A name that is new or whose value differs from the base is shown as NAME=value.
    if (base == base_env_.end() || base->second != value) changed.push_back(name + "=" + shell_word(value));
  }
  for (const auto& [name, value] : base_env_)
    if (!bench.env.count(name)) changed.push_back("-" + name);
  for (const auto& entry : changed) run.line("  env: " + entry);
}

void Sandbox::log_changes() {
  Snapshot now = snapshot();
  log_file_changes(last_, now);
  log_tool_calls();
  // The after snapshot becomes the baseline for whatever is compared next.
  last_ = std::move(now);
}

Sandbox::Snapshot Sandbox::snapshot() const {
  Snapshot shot;
  std::error_code ec;
  const fs::path root = bench.root();
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::path relative = fs::relative(it->path(), root, ec);
    // A skipped folder is not descended into, and paths listed in unsettled_ are skipped the same
    // way.
    if (ignored(relative) || unsettled_.count(relative.string())) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    // lstat records a symlink as itself. Directories leave no entry, so an empty new folder never
    // shows.
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    FileState state;
    state.mode = info.st_mode;
    if (S_ISLNK(info.st_mode)) {
      state.link = true;
      state.content = fs::read_symlink(it->path(), ec).string();
    } else if (static_cast<size_t>(info.st_size) > kKeptWhole) {
      // A program copied in: its size and time of change tell a rewrite.
      state.size = static_cast<size_t>(info.st_size);
      // A large file's content stays empty, so its digest alone, built from size, change time and
      // inode, tells a rewrite.
      state.digest =
          std::hash<std::string>{}(std::to_string(info.st_size) + "/" + std::to_string(info.st_mtim.tv_sec) + "." +
                                   std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ino));
    } else {
      state.size = static_cast<size_t>(info.st_size);
      state.content = test::read_file(it->path());
      state.digest = std::hash<std::string>{}(state.content);
    }
    shot[relative.string()] = std::move(state);
  }
  return shot;
}

void Sandbox::log_file_changes(const Snapshot& before, const Snapshot& after) {
  for (const auto& [path, old] : before)
    if (!after.count(path)) run.line("  file " + path + ": removed");
  for (const auto& [path, now] : after) {
    auto old = before.find(path);
    bool is_new = old == before.end();
    if (!is_new && old->second.mode == now.mode && old->second.link == now.link) {
      // For a large file both contents are empty, so only the digest decides whether it changed.
      if (old->second.digest == now.digest && old->second.content == now.content) continue;
      // Rewritten with only a time or a process id of its own changed: what
      // the transcript would show is the same, so whether it shows at all
      // must not depend on the clock either.
      bool whole = old->second.content.size() == old->second.size && now.content.size() == now.size;
      if (whole && shown_content(path, run.normaliser().apply(old->second.content)) ==
                       shown_content(path, run.normaliser().apply(now.content)))
        continue;
    }
    std::string head = "  file " + path + ": " + (is_new ? "new" : "changed");
    if (now.link) {
      run.line(head + ", a link to " + now.content);
      continue;
    }
    bool in_state = path.rfind("state/", 0) == 0;
    // A file is printed in full only if it is text and was read whole. Under state/ that holds at
    // any size; elsewhere only up to kShownElsewhere bytes.
    bool shown = is_text(now.content) && now.content.size() == now.size && (in_state || now.size <= kShownElsewhere);
    head += ", mode " + mode_text(now.mode);
    if (!shown) {
      // A file that is not printed gets its size, and a binary note if it holds a NUL byte.
      run.line(head + ", " + std::to_string(now.size) + " bytes" + (is_text(now.content) ? "" : ", binary"));
      continue;
    }
    run.line(head + ":");
    run.raw(bar_block(shown_content(path, now.content), "    "));
  }
}

void Sandbox::log_tool_calls() {
  std::vector<std::string> fresh;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(test::fake_dir(bench) / "calls", ec)) {
    std::string name = entry.path().filename().string();
    if (!calls_seen_.count(name)) fresh.push_back(name);
  }
  // New records are shown in name order, not in the order the directory lists them.
  std::sort(fresh.begin(), fresh.end());
  for (const auto& name : fresh) {
    // A name is marked as seen before parsing, so a record that fails to parse is never read
    // again.
    calls_seen_.insert(name);
    json call = json::parse(test::read_file(test::fake_dir(bench) / "calls" / name), nullptr, false);
    if (call.is_discarded()) continue;
    std::string words = call.value("tool", "?");
    for (const auto& arg : call.value("args", json::array())) words += " " + shell_word(arg.get<std::string>());
    run.line("  tool call: " + words + "   (in " + call.value("cwd", "?") + ")");
  }
}

}  // namespace zav::difftest
