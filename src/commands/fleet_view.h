#pragma once
// The fleet view: a fleet snapshot drawn for the terminal as a title line, the
// deployment line and a table of devices with their status, firmware and OTA
// progress. Styles appear only when colours are on; widths never count them.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zav {

// What the view shows besides the snapshot.
struct FleetViewFrame {
  std::string host;  // the platform address without "https://"
  std::string time;  // "HH:MM:SS", UTC, the moment of drawing
  bool watch = false;
  double interval = 3.0;  // shown in watch mode only
  bool colors = false;
};

// Several lines joined by line breaks, without a final one.
std::string render_fleet_view(const nlohmann::json& snapshot, const FleetViewFrame& frame);

// "3" for 3.0, "2.5", "0.1": the shortest decimal form.
std::string interval_text(double seconds);

}  // namespace zav
