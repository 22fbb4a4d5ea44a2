// Reads GDB/MI output lines and values; builds MI quoted parameters.
#include "tools/debug/gdb_mi.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace zav::tools {
using nlohmann::json;

namespace {

bool at(std::string_view text, size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// The bytes of a c-string body with GDB's escapes taken away; octal escapes
// stay as their digits.
std::string unescape_until_quote(std::string_view text, size_t& pos) {
  std::string bytes;
  while (pos < text.size() && text[pos] != '"') {
    char c = text[pos++];
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (pos >= text.size()) break;
    char e = text[pos++];
    bytes += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
  }
  if (pos < text.size()) ++pos;  // the closing quote
  return bytes;
}

// The one place where the reader goes down a level, so the one place the
// depth is counted.
json parse_value(std::string_view text, size_t& pos, MiNesting& nesting) {
  if (at(text, pos, '"')) return parse_mi_cstring(text, pos);
  if (!at(text, pos, '[') && !at(text, pos, '{')) return nullptr;
  if (nesting.depth == kMaxMiNesting) {
    nesting.too_deep = true;
    return nullptr;
  }
  ++nesting.depth;
  json value = at(text, pos, '[') ? parse_mi_list(text, pos, nesting) : parse_mi_tuple(text, pos, nesting);
  --nesting.depth;
  return value;
}

// Results separated by commas into `into`; an empty name is dropped, a repeated
// one keeps the last value.
void parse_results_into(std::string_view text, size_t& pos, json& into, MiNesting& nesting) {
  for (;;) {
    auto [name, value] = parse_mi_result(text, pos, nesting);
    if (nesting.too_deep) return;
    if (!name.empty()) into[name] = std::move(value);
    if (!at(text, pos, ',')) return;
    ++pos;
  }
}

bool is_prompt(std::string_view line) {
  size_t end = line.find_last_not_of(" \t\r\n");
  return end != std::string_view::npos && line.substr(0, end + 1) == "(gdb)";
}

}  // namespace

std::string parse_mi_cstring(std::string_view text, size_t& pos) {
  if (at(text, pos, '"')) ++pos;
  return to_utf8_lossy(unescape_until_quote(text, pos));
}

std::pair<std::string, json> parse_mi_result(std::string_view text, size_t& pos, MiNesting& nesting) {
  size_t end = text.find_first_of("=,", pos);
  if (end == std::string_view::npos) end = text.size();
  std::string name = to_utf8_lossy(text.substr(pos, end - pos));
  pos = end;
  if (at(text, pos, '=')) ++pos;
  return {std::move(name), parse_value(text, pos, nesting)};
}

json parse_mi_tuple(std::string_view text, size_t& pos, MiNesting& nesting) {
  json object = json::object();
  ++pos;  // '{'
  if (at(text, pos, '}')) {
    ++pos;
    return object;
  }
  parse_results_into(text, pos, object, nesting);
  if (nesting.too_deep) return nullptr;
  if (at(text, pos, '}')) ++pos;
  return object;
}

json parse_mi_list(std::string_view text, size_t& pos, MiNesting& nesting) {
  json array = json::array();
  ++pos;  // '['
  if (at(text, pos, ']')) {
    ++pos;
    return array;
  }
  for (;;) {
    if (pos >= text.size() || at(text, pos, '"') || at(text, pos, '[') || at(text, pos, '{'))
      array.push_back(parse_value(text, pos, nesting));
    else
      array.push_back(parse_mi_result(text, pos, nesting).second);
    if (nesting.too_deep) return nullptr;
    if (!at(text, pos, ',')) break;
    ++pos;
  }
  if (at(text, pos, ']')) ++pos;
  return array;
}

MiLine read_mi_line(std::string_view line, MiResponse& answer) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (is_prompt(line)) return MiLine::prompt;
  if (line.empty()) return MiLine::empty;
  char first = line.front();
  if (first == '~' || first == '@' || first == '&') {
    std::string_view rest = line.substr(1);
    size_t pos = 0;
    answer.console += rest.starts_with('"') ? parse_mi_cstring(rest, pos) : to_utf8_lossy(rest);
    return MiLine::stream;
  }
  if (first == '^') {
    std::string_view rest = line.substr(1);
    size_t comma = rest.find(',');
    json results = json::object();
    if (comma != std::string_view::npos) {
      size_t pos = comma + 1;
      MiNesting nesting;
      parse_results_into(rest, pos, results, nesting);
      if (nesting.too_deep) return MiLine::too_deep;
    }
    answer.result_class = std::string(rest.substr(0, comma));
    answer.results = std::move(results);
    return MiLine::result;
  }
  if (line.starts_with("*running")) return MiLine::running;
  if (line.starts_with("*stopped")) {
    answer.stopped = true;
    return MiLine::stopped;
  }
  return MiLine::other;
}

Result<json> check_mi_error(const MiResponse& answer) {
  if (answer.result_class != "error") return answer.results;
  auto msg = answer.results.find("msg");
  if (msg != answer.results.end() && msg->is_string()) return Error(msg->get<std::string>());
  return Error("GDB reported an error");
}

json mi_get_string(const json& value, const std::string& key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? json(nullptr) : *it;
}

json mi_get_string_either(const json& value, const std::string& first, const std::string& second) {
  json v = mi_get_string(value, first);
  return v.is_null() ? mi_get_string(value, second) : v;
}

std::string mi_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') out += {'\\', c};
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7f) out += fmt::format("\\{:03o}", u);
    else out += c;
  }
  return out + "\"";
}

}  // namespace zav::tools
