#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include "support/zav_bench.h"

namespace zav::platform {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

namespace {

// Lays out a tty the way sysfs does: class/tty/<name> links to the tty's own
// folder under devices/, whose "device" link points at the parent device.
void add_tty(const fs::path& root, const std::string& name, const fs::path& device_rel, const fs::path& tty_rel) {
  fs::path tty_dir = root / "devices" / tty_rel;
  fs::create_directories(tty_dir);
  fs::create_directories(root / "devices" / device_rel);
  fs::create_directory_symlink(fs::relative(root / "devices" / device_rel, tty_dir), tty_dir / "device");
  fs::create_directories(root / "class" / "tty");
  fs::create_directory_symlink(fs::relative(tty_dir, root / "class" / "tty"), root / "class" / "tty" / name);
}

void add_usb_device(const fs::path& root, const fs::path& rel, const std::string& vid, const std::string& pid) {
  write_file(root / "devices" / rel / "idVendor", vid + "\n");
  write_file(root / "devices" / rel / "idProduct", pid + "\n");
}

void set_subsystem(const fs::path& root, const fs::path& device_rel, const std::string& bus) {
  fs::create_directories(root / "bus" / bus);
  fs::path device = root / "devices" / device_rel;
  fs::create_directory_symlink(fs::relative(root / "bus" / bus, device), device / "subsystem");
}

}  // namespace

TEST(SerialPorts, ListsTtysWithTheirKindAndUsbIds) {
  TempDir sys;
  const fs::path& root = sys.path();
  fs::path hub = "pci0000:00/0000:00:14.0/usb1";
  // CDC-ACM board: the device link names the interface, one level below the USB device.
  add_usb_device(root, hub / "1-2", "2341", "0043");
  add_tty(root, "ttyACM0", hub / "1-2/1-2:1.0", hub / "1-2/1-2:1.0/tty/ttyACM0");
  set_subsystem(root, hub / "1-2/1-2:1.0", "usb");
  // USB-serial bridge: one more level (the ttyUSB0 port device) in between.
  add_usb_device(root, hub / "1-3", "10C4", "ea60");
  add_tty(root, "ttyUSB0", hub / "1-3/1-3:1.0/ttyUSB0", hub / "1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0");
  // On-board UART and a PCI serial card.
  add_tty(root, "ttyS0", "platform/serial8250", "platform/serial8250/tty/ttyS0");
  set_subsystem(root, "platform/serial8250", "platform");
  add_tty(root, "ttyS4", "pci0000:00/0000:00:16.3", "pci0000:00/0000:00:16.3/tty/ttyS4");
  set_subsystem(root, "pci0000:00/0000:00:16.3", "pci");
  // A virtual terminal has no device behind it.
  fs::create_directories(root / "devices/virtual/tty/tty0");
  fs::create_directory_symlink(fs::relative(root / "devices/virtual/tty/tty0", root / "class/tty"),
                               root / "class/tty/tty0");

  auto ports = list_serial_ports_in(root);
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  std::vector<SerialPortInfo> expected{
      {"/dev/ttyACM0", SerialPortKind::Usb, 0x2341, 0x0043},
      {"/dev/ttyS0", SerialPortKind::Unknown, 0, 0},
      {"/dev/ttyS4", SerialPortKind::Pci, 0, 0},
      {"/dev/ttyUSB0", SerialPortKind::Usb, 0x10c4, 0xea60},
  };
  EXPECT_EQ(*ports, expected);
}

TEST(SerialPorts, UsbIdsAboveTheSysfsRootAreNotUsed) {
  TempDir outer;
  // ids planted outside the tree must not leak into it
  add_usb_device(outer.path(), "", "2341", "0043");
  fs::path root = outer.path() / "sys";
  add_tty(root, "ttyS1", "platform/serial8250", "platform/serial8250/tty/ttyS1");
  auto ports = list_serial_ports_in(root);
  ASSERT_TRUE(ports.ok());
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].kind, SerialPortKind::Unknown);
}

TEST(SerialPorts, ListingFailsWithoutTheTtyClassFolder) {
  TempDir sys;
  auto ports = list_serial_ports_in(sys.path() / "missing");
  ASSERT_FALSE(ports.ok());
  EXPECT_NE(ports.error().message().find("class/tty"), std::string::npos);
}

TEST(SerialPorts, TheRealSystemListsWithoutError) {
  auto ports = list_serial_ports();
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  for (const auto& port : *ports) EXPECT_EQ(port.name.rfind("/dev/", 0), 0u) << port.name;
}

}  // namespace zav::platform
