/*
 * Lists serial ports by walking sysfs. Each class/tty entry whose device link resolves is
 * described, first by searching upward from the device for a folder with USB vendor and product
 * ids, else by the device's subsystem link. Entries without a device link are left out, and the
 * result is sorted by device path.
 */
#include "platform/serial_ports.h"

#include "platform/environment.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

namespace zav::platform {
namespace fs = std::filesystem;
namespace {

// The USB device folder lies a few levels above the tty's device link
// (interface folder for ttyACM, one more for ttyUSB); five is ample.
constexpr int kUsbSearchDepth = 5;

std::optional<uint16_t> read_hex_id(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  // At most four hex digits are accepted, so the value always fits 16 bits: "2341" gives 0x2341.
  if (!(in >> text) || text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

std::string subsystem_of(const fs::path& device) {
  std::error_code ec;
  fs::path target = fs::read_symlink(device / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

// Kind and ids of one tty, from its "device" link; nullopt for ttys without a
// device behind them (consoles, ptys, virtual terminals).
std::optional<SerialPortInfo> describe_tty(const fs::path& tty_dir, const std::string& name,
                                           const fs::path& sysfs_root) {
  std::error_code ec;
  fs::path device = fs::canonical(tty_dir / "device", ec);
  if (ec) return std::nullopt;
  SerialPortInfo info;
  info.name = "/dev/" + name;

  fs::path root = fs::canonical(sysfs_root, ec);
  fs::path dir = device;
  // Levels 0 to 5 are tried, so at most six folders, starting at the device itself. When the sysfs
  // root resolves, the walk also stops at it or at the file system root, whose parent is itself.
  for (int level = 0; level <= kUsbSearchDepth && !dir.empty(); ++level) {
    if (!root.empty() && (dir == root || dir == dir.parent_path())) break;
    auto vid = read_hex_id(dir / "idVendor");
    auto pid = read_hex_id(dir / "idProduct");
    // Both ids are needed; a folder holding only one is passed over and the walk goes on upward.
    if (vid && pid) {
      info.kind = SerialPortKind::Usb;
      info.vendor_id = *vid;
      info.product_id = *pid;
      return info;
    }
    dir = dir.parent_path();
  }
  std::string subsystem = subsystem_of(device);
  if (subsystem == "pci") info.kind = SerialPortKind::Pci;
  else if (subsystem == "bluetooth") info.kind = SerialPortKind::Bluetooth;
  // A device found neither on USB nor with a pci or bluetooth subsystem stays of kind Unknown.
  return info;
}

}  // namespace

Result<std::vector<SerialPortInfo>> list_serial_ports_in(const fs::path& sysfs_root) {
  fs::path class_dir = sysfs_root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  if (ec) return Error("could not list " + class_dir.string() + ": " + ec.message());
  std::vector<SerialPortInfo> ports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing ends the listing quietly, keeping the ports found so far.
    if (ec) break;
    std::string name = it->path().filename().string();
    if (auto info = describe_tty(it->path(), name, sysfs_root)) ports.push_back(std::move(*info));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name < b.name; });
  return ports;
}

Result<std::vector<SerialPortInfo>> list_serial_ports() {
  auto root = env_var("ZAV_SYSFS_ROOT");
  // An empty ZAV_SYSFS_ROOT counts as unset.
  return list_serial_ports_in(root && !root->empty() ? *root : "/sys");
}

}  // namespace zav::platform
