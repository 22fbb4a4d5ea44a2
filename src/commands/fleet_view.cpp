/*
 * Draws a fleet snapshot as terminal text: a title line with the host, the time and, in watch
 * mode, the interval; a deployment line that counts the deployment's jobs by status; then either
 * an enrolment hint or a table of devices. Every text taken from the snapshot passes through
 * text_member, which treats missing, non-string or empty members as empty and makes control
 * characters visible, while first_text adds named fallbacks. Table cells keep plain and styled
 * text apart, so column widths are measured on plain text and colour codes never shift alignment.
 * Lines are joined without a final line break.
 */
#include "commands/fleet_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/terminal_text.h"
#include "platform/text_width.h"
#include "tools/run/terminal_style.h"

namespace zav {
namespace {

using nlohmann::json;

// Width of the OTA progress bar: a percentage from 0 to 100 fills 0 to 16 cells.
constexpr size_t kBarCells = 16;
// Ids of up to 9 code points show whole; longer ones are cut to 8 plus an ellipsis, so a shortened
// id is also 9 code points.
constexpr size_t kShortIdChars = 9;

// A text member that is missing, not a string or empty counts as missing.
// Every text of the view comes through here from the platform: its control
// characters are shown, not sent to the terminal.
std::string text_member(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  // get_ref reads the stored string in place before its controls are made visible.
  return visible_controls(found->get_ref<const std::string&>());
}

// Takes the first member that is non-empty, in the order given. Example: a device with an empty
// "name" and id "d1" shows "d1".
std::string first_text(const json& object, std::initializer_list<const char*> names, std::string_view fallback) {
  for (const char* name : names)
    if (auto text = text_member(object, name); !text.empty()) return text;
  return std::string(fallback);
}

// Code points, counted by the bytes that start one.
size_t char_count(std::string_view text) {
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so "é", two bytes, counts as one.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Stops at the lead byte of the code point after the first chars ones, so the cut never splits a
// code point. Example: "abcdefghij" with chars 8 breaks at 8 and gives "abcdefgh"; shorter text
// comes back whole.
std::string first_chars(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t seen = 0; at < text.size(); ++at) {
    if ((text[at] & 0xC0) != 0x80 && seen++ == chars) break;
  }
  return std::string(text.substr(0, at));
}

// Example: "0123456789" has 10 code points and becomes "01234567…".
std::string short_id(std::string_view id) {
  if (char_count(id) <= kShortIdChars) return std::string(id);
  return first_chars(id, 8) + "…";
}

// One cell: its plain text (for the width) and what is written.
struct Cell {
  std::string plain;
  std::string shown;
};

Cell plain_cell(std::string text) { return Cell{text, text}; }

template <class Style>
Cell styled(std::string text, Style style, bool colors) {
  // The style gets the plain text and the colours flag; the plain copy stays unstyled for width.
  return Cell{text, style(text, colors)};
}

std::string job_summary(const json& jobs) {
  // An empty jobs array reads "no jobs".
  if (jobs.empty()) return "no jobs";
  std::map<std::string, size_t> counts;  // ordered by the status text, byte by byte
  for (const json& job : jobs) {
    std::string status = text_member(job, "status");
    // A job with no usable status is counted as "unknown".
    ++counts[status.empty() ? "unknown" : status];
  }
  std::string summary;
  for (const auto& [status, count] : counts)
    summary += (summary.empty() ? "" : "  ") + std::to_string(count) + " " + status;
  return summary;
}

std::string deployment_line(const json& snapshot, bool colors) {
  auto found = snapshot.find("deployment");
  // A missing or null deployment shows the hint instead of a summary.
  if (found == snapshot.end() || found->is_null())
    return dim("no deployments yet — ship one with `zav ota deploy` (or the ota_deploy MCP tool)", colors);
  const json& deployment = *found;
  auto jobs = snapshot.find("jobs");
  // The id falls back from "id" to "deployment_id" and the version from "version" to
  // "target_version"; jobs that are missing or not an array summarise as "no jobs".
  return bold("deployment ", colors) + magenta(short_id(first_text(deployment, {"id", "deployment_id"}, "?")), colors) +
         "  v" + cyan(first_text(deployment, {"version", "target_version"}, "?"), colors) + "   " +
         job_summary(jobs != snapshot.end() && jobs->is_array() ? *jobs : json::array());
}

Cell status_cell(const json& device, bool colors) {
  std::string status = text_member(device, "status");
  // A missing status takes the offline symbol and style but is labelled "unknown".
  std::string_view as = status.empty() ? std::string_view("offline") : std::string_view(status);
  // "●" marks online, warning and error; "○" marks offline or missing; anything else gets "?".
  // Example: "rebooting" shows "? rebooting", dimmed.
  std::string text = (as == "online" || as == "warning" || as == "error" ? std::string("●")
                      : as == "offline"                                   ? std::string("○")
                                                                          : std::string("?")) +
                     " " + (status.empty() ? std::string("unknown") : status);
  if (as == "online") return styled(text, green, colors);
  if (as == "warning") return styled(text, yellow, colors);
  if (as == "error") return styled(text, red, colors);
  return styled(text, dim, colors);
}

Cell firmware_cell(const json& device, bool colors) {
  std::string firmware = first_text(device, {"current_firmware_version", "firmware_version"}, "?");
  auto active = device.find("active_job");
  // text_member gives empty text for a null or non-object active_job, so the cell falls back to
  // the firmware alone.
  std::string target = active == device.end() ? std::string() : text_member(*active, "target_version");
  if (target.empty()) return plain_cell(firmware);
  // Example: firmware "1.0" moving to "1.1" shows "1.0 → 1.1" in cyan.
  return styled(firmware + " → " + target, cyan, colors);
}

// Gives 0 for a missing progress, a non-integer one (floats included) or an unsigned one beyond
// int64_t; negative values come back as they are.
int64_t progress_of(const json& job) {
  auto found = job.find("progress");
  if (found == job.end() || !found->is_number_integer()) return 0;
  if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return 0;
  return found->get<int64_t>();
}

Cell ota_cell(const json& device, bool colors) {
  auto found = device.find("job");
  // A device with no job shows a dimmed dash.
  if (found == device.end() || found->is_null()) return styled("—", dim, colors);
  const json& job = *found;
  std::string status = text_member(job, "status");
  // Finished statuses get a fixed label and no bar.
  if (status == "committed") return styled("committed ✓", green, colors);
  if (status == "timed_out") return styled("timed out", yellow, colors);
  if (status == "rolled_back") return styled("rolled back ✗", red, colors);
  int64_t percent = progress_of(job);
  // The clamp only limits the bar; the label keeps the raw percent. Example: 50 fills 50 * 16 /
  // 100 = 8 cells; 150 fills 16; -5 fills none.
  size_t filled = static_cast<size_t>(std::clamp<int64_t>(percent, 0, 100)) * kBarCells / 100;
  std::string bar;
  for (size_t i = 0; i < kBarCells; ++i) bar += i < filled ? "█" : "░";
  std::string label = std::to_string(percent) + "% " + (status.empty() ? std::string("unknown") : status);
  // The plain text keeps the label unstyled so the width ignores the colour codes.
  return Cell{bar + " " + label, bar + " " + cyan(label, colors)};
}

std::vector<std::string> device_table(const json& devices, bool colors) {
  std::vector<std::array<Cell, 5>> rows;
  rows.reserve(devices.size() + 1);
  // Header cells are bold and dim when shown but measured by their plain text; the status column's
  // header is empty.
  auto header = [&](const char* text) { return Cell{text, bold(dim(text, colors), colors)}; };
  rows.push_back({header(""), header("name"), header("type"), header("firmware"), header("ota")});
  for (const json& device : devices)
    rows.push_back({status_cell(device, colors), plain_cell(first_text(device, {"name", "id"}, "?")),
                    plain_cell(first_text(device, {"device_type"}, "?")), firmware_cell(device, colors),
                    ota_cell(device, colors)});
  // Each column's width is the widest plain text in it, header included, counted in display cells.
  std::array<size_t, 5> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], platform::display_width(row[c].plain));
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c].shown;
      // Pads each cell to its column width plus two spaces of gap; the last column is not padded.
      if (c + 1 < row.size()) line += std::string(widths[c] + 2 - platform::display_width(row[c].plain), ' ');
    }
    // Removes trailing spaces; a line of only spaces becomes empty, as npos + 1 wraps to 0.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// fmt's "{}" prints a double in its shortest round-trip form.
std::string interval_text(double seconds) { return fmt::format("{}", seconds); }

std::string render_fleet_view(const json& snapshot, const FleetViewFrame& frame) {
  const bool colors = frame.colors;
  std::string refreshed = "   refreshed " + frame.time;
  if (frame.watch) refreshed += "   (" + interval_text(frame.interval) + "s)";
  std::vector<std::string> lines = {bold(" zav fleet — ", colors) + frame.host + dim(refreshed, colors),
                                    deployment_line(snapshot, colors)};
  auto devices = snapshot.find("devices");
  // A missing, non-array or empty device list shows the enrolment hint instead of a table.
  if (devices == snapshot.end() || !devices->is_array() || devices->empty()) {
    lines.push_back("");
    lines.push_back(yellow("No devices enrolled in your project yet.", colors));
    lines.push_back(yellow("Enroll a batch with `zav provision batch` or from the dashboard.", colors));
  } else {
    for (std::string& line : device_table(*devices, colors)) lines.push_back(std::move(line));
  }
  std::string view;
  // A break goes before each line but the first, so the view has no final break.
  for (size_t i = 0; i < lines.size(); ++i) view += (i ? "\n" : "") + lines[i];
  return view;
}

}  // namespace zav
