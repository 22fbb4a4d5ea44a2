#pragma once
// The serial ports present on this machine, with USB vendor and product ids
// for ports that sit on a USB device. On Linux the list comes from sysfs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace zav::platform {

enum class SerialPortKind { Usb, Pci, Bluetooth, Unknown };

struct SerialPortInfo {
  std::string name;  // the device path, "/dev/ttyACM0"
  SerialPortKind kind = SerialPortKind::Unknown;
  uint16_t vendor_id = 0;   // USB ports only
  uint16_t product_id = 0;  // USB ports only
  bool operator==(const SerialPortInfo&) const = default;
};

// Ports in name order. Fails only when the tty class folder cannot be listed.
// The tree read is /sys, or ZAV_SYSFS_ROOT when set (tests point it at a
// fake tree).
Result<std::vector<SerialPortInfo>> list_serial_ports();

// The same over another sysfs tree (tests build a fake one); port names are
// still "/dev/<name>".
Result<std::vector<SerialPortInfo>> list_serial_ports_in(const std::filesystem::path& sysfs_root);

}  // namespace zav::platform
