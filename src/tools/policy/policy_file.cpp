// Reading and writing policy.json.
#include "tools/policy/policy_file.h"

#include <algorithm>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_scanner.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "config/config.h"
#include "platform/files.h"

namespace zav::tools {

namespace fs = std::filesystem;
using strict_json::JsonScanner;

fs::path policy_graph_path() { return config_dir() / "policy.json"; }

namespace {

// A JSON string as nlohmann's dump writes it, without building its value.
void append_quoted(std::string& out, const std::string& text) {
  // Text that is already valid UTF-8 is quoted directly, without building a json value for each
  // string. Only invalid text pays for that. Every string parse_policy_graph returns is valid, so
  // a graph read from a file always takes the direct path when it is written back.
  if (is_valid_utf8(text))
    append_json_quote(out, text);
  else
    out += dump_json(nlohmann::json(text));  // its own replacement of what is not UTF-8
}

// Node members sit at six blanks inside "nodes", which sits at two. The key order here is only
// layout, because read_record accepts keys in any order. A key added to read_node's list must also
// be written here, or every saved file reads back as damaged.
void append_node(std::string& out, const std::string& id, const Node& node) {
  out += "    ";
  append_quoted(out, id);
  out += ": {\n      \"dims\": {\n        \"device\": ";
  append_quoted(out, node.dims.device);
  out += ",\n        \"fault\": ";
  append_quoted(out, node.dims.fault);
  out += "\n      },\n      \"summary\": ";
  append_quoted(out, node.summary);
  out += ",\n      \"visits\": ";
  out += std::to_string(node.visits);
  out += "\n    }";
}

void append_edge(std::string& out, const Edge& e) {
  out += "    {\n      \"from\": ";
  append_quoted(out, e.from);
  out += ",\n      \"action\": ";
  append_quoted(out, e.action);
  out += ",\n      \"to\": ";
  append_quoted(out, e.to);
  // Counts are written as plain decimal, which read_count accepts back as non-negative numbers.
  out += ",\n      \"count\": " + std::to_string(e.count);
  out += ",\n      \"success_count\": " + std::to_string(e.success_count);
  out += ",\n      \"sum_wall_ms\": " + std::to_string(e.sum_wall_ms);
  out += "\n    }";
}

}  // namespace

// Written piece by piece in the layout of a two-blank pretty print; the
// members of "nodes" in the map's own order.
std::string serialize_policy_graph(const Graph& graph) {
  std::string out = "{\n  \"version\": ";
  append_quoted(out, graph.version);
  out += ",\n  \"nodes\": ";
  // An empty map is written as "{}" on the same line, as a pretty print writes an empty object.
  if (graph.nodes.empty()) {
    out += "{}";
  } else {
    out += "{\n";
    bool first = true;
    for (const auto& [id, node] : graph.nodes) {
      // std::exchange returns the old value, so only the first member goes without a leading
      // ",\n".
      if (!std::exchange(first, false)) out += ",\n";
      append_node(out, id, node);
    }
    out += "\n  }";
  }
  out += ",\n  \"edges\": ";
  if (graph.edges.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    // Edges keep their vector order, so the search's tie-breaks come out the same after a save and
    // load.
    for (size_t i = 0; i < graph.edges.size(); ++i) {
      if (i) out += ",\n";
      append_edge(out, graph.edges[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

namespace {

// Each reader gives false when the text breaks a rule; nothing finer is needed.
using KeyReader = std::function<bool(JsonScanner&, const std::string& key)>;

bool expect(JsonScanner& s, char c) {
  // At the end of the text the peek has no value, so it never equals `c` and the read fails.
  if (s.skip_whitespace() != c) return false;
  s.eat();
  return true;
}

// An object whose members are handed one by one to `member`.
bool read_members(JsonScanner& s, const KeyReader& member) {
  if (!expect(s, '{')) return false;
  if (s.skip_whitespace() == '}') {
    s.eat();
    return true;
  }
  for (;;) {
    std::string key;
    // read_string, skip_value and read_number report a failure by a truthy result, which is why
    // they are tested without "!".
    if (!expect(s, '"') || s.read_string(key) || !expect(s, ':')) return false;
    if (!member(s, key)) return false;
    // The character after a member is consumed whatever it is. Anything but '}' or ',' fails. A
    // trailing comma, as in {"a":1,}, fails at the next expect('"').
    auto next = s.skip_whitespace();
    s.eat();
    if (next == '}') return true;
    if (next != ',') return false;
  }
}

// A record: every listed key exactly once, other keys skipped.
bool read_record(JsonScanner& s, const std::vector<std::string>& keys, const KeyReader& field) {
  std::set<std::string> seen;
  bool ok = read_members(s, [&](JsonScanner& sc, const std::string& key) {
    // Unlisted keys are skipped with any well-formed value. Duplicates of them pass. A listed key
    // seen twice fails.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return !sc.skip_value();
    if (!seen.insert(key).second) return false;
    return field(sc, key);
  });
  // A missing listed key leaves `seen` short. For example, an edge with five of its six keys is
  // rejected, and the whole file counts as damaged.
  return ok && seen.size() == keys.size();
}

bool read_text(JsonScanner& s, std::string& out) { return expect(s, '"') && !s.read_string(out); }

// Only a '-' or a digit may start a count, so strings, true or null fail here. A negative such as
// -3 is read whole and then refused by its kind.
bool read_count(JsonScanner& s, uint64_t& out) {
  auto c = s.skip_whitespace();
  if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return false;
  strict_json::Number number;
  if (s.read_number(number) || number.kind != strict_json::Number::Kind::non_negative) return false;
  out = number.non_negative;
  return true;
}

bool read_dims(JsonScanner& s, NodeDims& dims) {
  return read_record(s, {"device", "fault"}, [&](JsonScanner& sc, const std::string& key) {
    // `field` is only called for listed keys, so any key that is not "device" is "fault".
    // read_node and read_edge rely on this too for their last branch.
    return read_text(sc, key == "device" ? dims.device : dims.fault);
  });
}

bool read_node(JsonScanner& s, Node& node) {
  return read_record(s, {"dims", "summary", "visits"}, [&](JsonScanner& sc, const std::string& key) {
    if (key == "dims") return read_dims(sc, node.dims);
    if (key == "summary") return read_text(sc, node.summary);
    return read_count(sc, node.visits);
  });
}

bool read_edge(JsonScanner& s, Edge& edge) {
  static const std::vector<std::string> keys{"from", "action", "to", "count", "success_count", "sum_wall_ms"};
  return read_record(s, keys, [&](JsonScanner& sc, const std::string& key) {
    if (key == "from") return read_text(sc, edge.from);
    if (key == "action") return read_text(sc, edge.action);
    if (key == "to") return read_text(sc, edge.to);
    if (key == "count") return read_count(sc, edge.count);
    if (key == "success_count") return read_count(sc, edge.success_count);
    return read_count(sc, edge.sum_wall_ms);
  });
}

bool read_edges(JsonScanner& s, std::vector<Edge>& edges) {
  // Arrays follow the same separator rules as objects. In [{...},] the ']' reaches read_edge and
  // fails its expect('{').
  if (!expect(s, '[')) return false;
  if (s.skip_whitespace() == ']') {
    s.eat();
    return true;
  }
  for (;;) {
    Edge edge;
    if (!read_edge(s, edge)) return false;
    edges.push_back(std::move(edge));
    auto next = s.skip_whitespace();
    s.eat();
    if (next == ']') return true;
    if (next != ',') return false;
  }
}

bool read_nodes(JsonScanner& s, std::unordered_map<std::string, Node>& nodes) {
  return read_members(s, [&](JsonScanner& sc, const std::string& id) {
    Node node;
    if (!read_node(sc, node)) return false;
    nodes.insert_or_assign(id, std::move(node));  // a repeated id keeps the later member
    return true;
  });
}

}  // namespace

std::optional<Graph> parse_policy_graph(std::string_view text) {
  // The whole text is checked once up front, so no string read below needs its own check.
  if (!is_valid_utf8(text)) return std::nullopt;
  JsonScanner s(text);
  Graph graph;
  bool ok = read_record(s, {"version", "nodes", "edges"}, [&](JsonScanner& sc, const std::string& key) {
    if (key == "version") return read_text(sc, graph.version);
    if (key == "nodes") return read_nodes(sc, graph.nodes);
    return read_edges(sc, graph.edges);
  });
  // Any non-blank text after the top object, such as a second document, rejects the file.
  if (!ok || s.skip_whitespace().has_value()) return std::nullopt;
  return graph;
}

PolicyLoad read_policy_file(const fs::path& path) {
  // A missing or unreadable file gives an empty graph with `damaged` false. Only a file that was
  // read but broke the rules is flagged, so only that one is a candidate for setting aside.
  if (!platform::path_metadata_readable(path)) return {};
  auto text = platform::read_regular_file(path);
  if (!text) return {};
  auto graph = parse_policy_graph(*text);
  if (!graph) return PolicyLoad{Graph{}, true};
  return PolicyLoad{std::move(*graph), false};
}

// The damaged flag is dropped here; callers that need it use read_policy_file.
Graph load_policy_graph() { return read_policy_file(policy_graph_path()).graph; }

Status write_policy_file(const fs::path& path, const Graph& graph) {
  return platform::write_file_atomically(path, serialize_policy_graph(graph));
}

// The status is discarded; write_policy_file's one-step replace leaves the old file in place on
// failure.
void save_policy_graph(const Graph& graph) { (void)write_policy_file(policy_graph_path(), graph); }

fs::path policy_lock_path(const fs::path& graph_file) { return graph_file.parent_path() / "policy.lock"; }

Result<std::optional<platform::HeldFileLock>> lock_policy_file(const fs::path& graph_file,
                                                               std::chrono::milliseconds wait) {
  fs::path lock = policy_lock_path(graph_file);
  auto take = [&] {
    auto first = platform::lock_file(lock, wait);
    // A timeout means another process holds the lock, and making folders cannot help. Any other
    // failure gets one retry after the folders are made. Their own result is ignored because the
    // retry shows whether it worked.
    if (first || first.error().kind() == ErrorKind::timed_out) return first;
    // The first save makes the folder, which the lock needs before it.
    (void)platform::create_private_folders(lock.parent_path());
    return platform::lock_file(lock, wait);
  };
  auto held = take();
  if (held) return std::optional<platform::HeldFileLock>(std::move(*held));
  // An empty optional is a success: callers go on without a lock. erase_policy_file, for one,
  // still tries the removal.
  if (held.error().kind() != ErrorKind::timed_out) return std::optional<platform::HeldFileLock>();
  return Error(ErrorKind::timed_out, "could not lock " + lock.string() + ": " + held.error().message());
}

Status erase_policy_file(const fs::path& graph_file, std::chrono::milliseconds wait) {
  auto held = lock_policy_file(graph_file, wait);
  if (!held) return std::move(held).error();
  std::error_code ec;
  // With an error_code, std::filesystem::remove returns false for a missing file and leaves `ec`
  // clear.
  fs::remove(graph_file, ec);  // a missing file is nothing to erase
  if (ec) return Error(ErrorKind::io, "could not remove " + graph_file.string() + ": " + platform::os_error_text(ec.value()));
  return Status();
}

Result<fs::path> set_damaged_policy_aside(const fs::path& path) {
  fs::path aside = path;
  // The suffix is appended to the full name, so policy.json becomes policy.json.damaged-<seconds>
  // and keeps its extension.
  aside += ".damaged-" + std::to_string(unix_time_secs());
  std::error_code ec;
  fs::rename(path, aside, ec);
  // The error holds only the OS text; the caller adds the path.
  if (ec) return Error(ErrorKind::io, platform::os_error_text(ec.value()));
  return aside;
}

}  // namespace zav::tools
