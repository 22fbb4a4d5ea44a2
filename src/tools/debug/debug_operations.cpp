// The operations on a started debug session: each turns one request into a
// few MI exchanges and gives GDB's answers back as JSON facts.
#include <charconv>

#include <fmt/format.h>

#include "base/unicode_trim.h"
#include "tools/debug/debug_session.h"

namespace zav::tools {
using nlohmann::json;

namespace {

// Returned by guard() whenever halted_ is false, so every operation that reads target state
// refuses in the same words until pause() succeeds.
constexpr const char* kRunningRefusal = "target is running — call pause_execution first";

// Turns one MI frame or breakpoint tuple into the JSON record; "level" is added only when
// with_level is set, as for stack lists, where it orders the frames.
json frame_record(const json& frame, bool with_level) {
  json record = {{"address", mi_get_string(frame, "addr")},
                 {"file", mi_get_string_either(frame, "file", "fullname")},
                 {"function", mi_get_string(frame, "func")},
                 {"line", mi_get_string(frame, "line")}};
  if (with_level) record["level"] = mi_get_string(frame, "level");
  return record;
}

// Applies convert to each item of an MI list; anything that is not an array, such as an absent
// field, gives an empty JSON array.
template <class Convert>
json map_list(const json& list, Convert convert) {
  json out = json::array();
  if (list.is_array())
    for (const auto& item : list) out.push_back(convert(item));
  return out;
}

json mi_frames_to_json(const json& list) {
  return map_list(list, [](const json& f) { return frame_record(f, true); });
}

json mi_name_values_to_json(const json& list) {
  return map_list(list, [](const json& v) {
    return json{{"name", mi_get_string(v, "name")}, {"value", mi_get_string(v, "value")}};
  });
}

json mi_variables_to_json(const json& list) {
  return map_list(list, [](const json& v) {
    return json{{"name", mi_get_string(v, "exp")}, {"type", mi_get_string(v, "type")},
                {"value", mi_get_string(v, "value")}};
  });
}

// A register number: decimal digits with an optional "+", within 64 bits.
std::optional<uint64_t> register_number(const json& value) {
  // The number comes as an MI string; any other JSON type gives no number.
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  // std::from_chars for an unsigned type takes no sign, so after one "+" is dropped a second sign
  // or any non-digit is rejected here. "+12" gives 12, "++12" and "12a" give nothing, and a value
  // past 64 bits fails through ec.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The dump's base address: hexadecimal after any "0x" prefixes, 0 when unreadable.
int64_t dump_base(std::string_view begin) {
  while (begin.starts_with("0x")) begin.remove_prefix(2);
  // Any number of "0x" prefixes is stripped first, so "0x0x10" reads as 0x10; a sign may only
  // follow them.
  bool negative = false;
  if (!begin.empty() && (begin.front() == '+' || begin.front() == '-')) {
    negative = begin.front() == '-';
    begin.remove_prefix(1);
  }
  // A second sign, as in "0x-+5", or nothing after the sign makes the base unreadable, which
  // yields 0.
  if (begin.empty() || begin.front() == '+' || begin.front() == '-') return 0;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(begin.data(), begin.data() + begin.size(), magnitude, 16);
  if (ec != std::errc() || end != begin.data() + begin.size()) return 0;
  // The magnitude must fit int64_t: up to INT64_MAX when positive, one more when negative so
  // INT64_MIN is reachable.
  if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return 0;
  if (negative && magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
  // Negating in unsigned arithmetic avoids signed overflow; a magnitude of 2^63 wraps to
  // INT64_MIN.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Each 32 hex characters are 16 bytes and make one line addressed base + 16 * k. "deadbeef" at
// base 0x1000 gives "0x00001000: de ad be ef"; an empty hex gives an empty dump, and an odd length
// leaves a lone last digit.
std::string hex_dump(const std::string& hex, int64_t base) {
  std::string dump;
  for (size_t at = 0, k = 0; at < hex.size(); at += 32, ++k) {
    std::string_view line = std::string_view(hex).substr(at, 32);
    if (!dump.empty()) dump += '\n';
    dump += fmt::format("0x{:08x}: ", static_cast<uint64_t>(base) + 16 * k);
    for (size_t i = 0; i < line.size(); i += 2) {
      if (i > 0) dump += ' ';
      dump += line.substr(i, 2);
    }
  }
  return dump;
}

// The kind as a quoted string with escapes, for the refusal text.
std::string quoted_kind(std::string_view kind) {
  std::string out = "\"";
  for (char c : kind) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += {'\\', c};
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (u < 0x20 || u == 0x7f) out += fmt::format("\\u{{{:x}}}", u);
    else out += c;
  }
  return out + "\"";
}

// Any kind other than these three gives nothing, which step() turns into an invalid_input error
// naming the kind.
std::optional<std::string> step_command(const std::string& kind) {
  if (kind == "over") return "-exec-next";
  if (kind == "into") return "-exec-step";
  if (kind == "out") return "-exec-finish";
  return std::nullopt;
}

}  // namespace

// An empty Status while halted, so callers can test it with the same ! as a Result.
Status DebugSession::guard() const {
  if (!halted_) return Error(ErrorKind::invalid_input, kRunningRefusal);
  return {};
}

// A transport failure is returned as the answer itself; an MI error record becomes the returned
// error, and results is written only on success.
Result<MiResponse> DebugSession::checked(std::string_view command, json& results) {
  auto answer = send_mi_command(command);
  if (!answer) return answer;
  auto ok = check_mi_error(*answer);
  if (!ok) return std::move(ok).error();
  results = std::move(*ok);
  return answer;
}

// Never fails: without a halt, or when the frame query fails at either step, the summary is given
// without "frame".
json DebugSession::info() {
  json summary = {{"chip", chip_}, {"elf", elf_ ? json(path_text(*elf_)) : json(nullptr)}, {"halted", halted_}};
  if (!halted_) return summary;
  auto answer = send_mi_command("-stack-info-frame");
  if (!answer) return summary;
  auto results = check_mi_error(*answer);
  if (!results) return summary;
  summary["frame"] = frame_record(mi_get_string(*results, "frame"), false);
  return summary;
}

Result<json> DebugSession::backtrace() {
  if (auto g = guard(); !g) return std::move(g).error();
  json results;
  if (auto a = checked("-stack-list-frames", results); !a) return std::move(a).error();
  return json{{"frames", mi_frames_to_json(mi_get_string(results, "stack"))}};
}

// Values are keyed by register number, an index into the names list; an entry whose number is
// unreadable or out of range, or whose name is empty or not a string, is skipped. Values are
// requested in hexadecimal ("x").
Result<json> DebugSession::registers() {
  if (auto g = guard(); !g) return std::move(g).error();
  json names_answer, values_answer;
  if (auto a = checked("-data-list-register-names", names_answer); !a) return std::move(a).error();
  if (auto a = checked("-data-list-register-values x", values_answer); !a) return std::move(a).error();
  json names = mi_get_string(names_answer, "register-names");
  json values = mi_get_string(values_answer, "register-values");
  json map = json::object();
  if (names.is_array() && values.is_array())
    for (const auto& entry : values) {
      auto number = register_number(mi_get_string(entry, "number"));
      if (!number || *number >= names.size()) continue;
      const json& name = names[*number];
      if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
      map[name.get<std::string>()] = mi_get_string(entry, "value");
    }
  return json{{"registers", map}};
}

// The frame is selected first because the listing that follows reads the selected frame; only a
// transport failure of the selection stops here.
Result<json> DebugSession::variables(int64_t frame) {
  if (auto g = guard(); !g) return std::move(g).error();
  if (auto a = send_mi_command(fmt::format("-stack-select-frame {}", frame)); !a) return std::move(a).error();
  json results;
  if (auto a = checked("-stack-list-variables --all-values", results); !a) return std::move(a).error();
  return json{{"frame", frame}, {"variables", mi_name_values_to_json(mi_get_string(results, "variables"))}};
}

// A temporary variable object is created to reach the children, then deleted whatever the listing
// gave; a failed listing leaves children empty, while a failed creation is an error.
Result<json> DebugSession::expand_variable(const std::string& expression) {
  if (auto g = guard(); !g) return std::move(g).error();
  json created;
  if (auto a = checked("-var-create - * " + mi_quote(expression), created); !a) return std::move(a).error();
  json children = json::object();
  json name = mi_get_string(created, "name");
  if (name.is_string() && !name.get_ref<const std::string&>().empty()) {
    std::string quoted = mi_quote(name.get<std::string>());
    auto listed = send_mi_command("-var-list-children --all-values " + quoted);
    if (listed)
      if (auto ok = check_mi_error(*listed)) children = std::move(*ok);
    (void)send_mi_command("-var-delete " + quoted);
  }
  return json{{"children", mi_variables_to_json(mi_get_string(children, "children"))},
              {"expression", expression},
              {"type", mi_get_string(created, "type")},
              {"value", mi_get_string(created, "value")}};
}

// Only the first memory block is read; when GDB gives no begin, the requested address text is used
// as the dump base.
Result<json> DebugSession::read_memory(const std::string& address, int64_t count) {
  if (auto g = guard(); !g) return std::move(g).error();
  json results;
  if (auto a = checked(fmt::format("-data-read-memory-bytes {} {}", mi_quote(address), count), results); !a)
    return std::move(a).error();
  std::string hex;
  std::string begin = address;
  json memory = mi_get_string(results, "memory");
  if (memory.is_array() && !memory.empty()) {
    json contents = mi_get_string(memory[0], "contents");
    json block_begin = mi_get_string(memory[0], "begin");
    if (contents.is_string()) hex = contents.get<std::string>();
    if (block_begin.is_string()) begin = block_begin.get<std::string>();
  }
  return json{{"address", address},
              {"begin", begin},
              {"count", count},
              {"dump", hex_dump(hex, dump_base(begin))},
              {"hex", hex}};
}

Result<json> DebugSession::evaluate(const std::string& expression) {
  if (auto g = guard(); !g) return std::move(g).error();
  json results;
  if (auto a = checked("-data-evaluate-expression " + mi_quote(expression), results); !a)
    return std::move(a).error();
  return json{{"expression", expression}, {"value", mi_get_string(results, "value")}};
}

// No guard here, unlike the other target operations, so a breakpoint can be inserted while the
// target runs.
Result<json> DebugSession::set_breakpoint(const std::string& location) {
  json results;
  if (auto a = checked("-break-insert " + mi_quote(location), results); !a) return std::move(a).error();
  json bkpt = mi_get_string(results, "bkpt");
  json record = frame_record(bkpt, false);
  record["location"] = location;
  record["number"] = mi_get_string(bkpt, "number");
  return record;
}

// info() is taken only after wait_for_stop, so the frame reported is the one where the step ended.
Result<json> DebugSession::step(const std::string& kind) {
  if (auto g = guard(); !g) return std::move(g).error();
  auto command = step_command(kind);
  if (!command)
    return Error(ErrorKind::invalid_input,
                 fmt::format("unknown step kind {} — use over | into | out", quoted_kind(kind)));
  if (auto a = send_mi_command(*command); !a) return std::move(a).error();
  if (auto stopped = wait_for_stop(*command); !stopped) return std::move(stopped).error();
  return info();
}

// halted_ is cleared only once the command was sent, after which guard() refuses the reading
// operations.
Result<json> DebugSession::continue_execution() {
  if (auto a = send_mi_command("-exec-continue"); !a) return std::move(a).error();
  halted_ = false;
  return json{{"state", "running"}};
}

// halted_ is set only after the stop is seen, so a failed interrupt leaves the session marked
// running.
Result<json> DebugSession::pause() {
  if (auto a = send_mi_command("-exec-interrupt"); !a) return std::move(a).error();
  if (auto stopped = wait_for_stop("-exec-interrupt"); !stopped) return std::move(stopped).error();
  halted_ = true;
  return info();
}

// Trimmed text starting with "-" is sent as an MI command and its results given back; anything
// else runs through GDB's console interpreter and gives its console output.
Result<json> DebugSession::raw_command(const std::string& command) {
  std::string trimmed(trim_unicode_whitespace(command));
  if (!trimmed.empty() && trimmed.front() == '-') {
    json results;
    if (auto a = checked(trimmed, results); !a) return std::move(a).error();
    return json{{"command", trimmed}, {"result", results.is_object() ? results : json::object()}};
  }
  auto answer = send_mi_command("-interpreter-exec console " + mi_quote(trimmed));
  if (!answer) return std::move(answer).error();
  return json{{"command", trimmed}, {"output", answer->console}};
}

}  // namespace zav::tools
