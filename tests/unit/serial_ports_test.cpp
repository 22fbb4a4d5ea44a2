/*
 * Checks how serial ports are listed from a sysfs tree. Each test builds a fake tree in a
 * temporary folder with the sysfs helpers, or reads the real one, then compares the resulting
 * `SerialPortInfo` values. Each value holds the `/dev` name, the kind of bus behind the tty, and
 * the USB vendor and product ids. `list_serial_ports_in` takes the root as an argument, while
 * `list_serial_ports` picks the root from `ZAV_SYSFS_ROOT` and otherwise reads the real system.
 */
#include "platform/serial_ports.h"

#include <gtest/gtest.h>

#include "support/fake_sysfs.h"
#include "support/scoped_env.h"
#include "support/zav_bench.h"

namespace zav::platform {
namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

using test::add_sysfs_tty;
using test::add_sysfs_usb_device;
using test::set_sysfs_subsystem;

TEST(SerialPorts, ListsTtysWithTheirKindAndUsbIds) {
  TempDir sys;
  const fs::path& root = sys.path();
  fs::path hub = "pci0000:00/0000:00:14.0/usb1";
  // CDC-ACM board: the device link names the interface, one level below the USB device.
  add_sysfs_usb_device(root, hub / "1-2", "2341", "0043");
  // The ids sit on the USB device folder `1-2`, while the tty's device link points at its
  // interface `1-2:1.0`, so the lookup must climb one folder to find them.
  add_sysfs_tty(root, "ttyACM0", hub / "1-2/1-2:1.0", hub / "1-2/1-2:1.0/tty/ttyACM0");
  set_sysfs_subsystem(root, hub / "1-2/1-2:1.0", "usb");
  // USB-serial bridge: one more level (the ttyUSB0 port device) in between.
  add_sysfs_usb_device(root, hub / "1-3", "10C4", "ea60");
  // No subsystem is set along this path, yet `Usb` is expected for it below. The ids are given as
  // "10C4" but expected as 0x10c4, so hex parsing must accept either case.
  add_sysfs_tty(root, "ttyUSB0", hub / "1-3/1-3:1.0/ttyUSB0", hub / "1-3/1-3:1.0/ttyUSB0/tty/ttyUSB0");
  // On-board UART and a PCI serial card.
  add_sysfs_tty(root, "ttyS0", "platform/serial8250", "platform/serial8250/tty/ttyS0");
  // A platform UART is listed with kind `Unknown` and zero ids; only the pci and USB parents get a
  // named kind.
  set_sysfs_subsystem(root, "platform/serial8250", "platform");
  add_sysfs_tty(root, "ttyS4", "pci0000:00/0000:00:16.3", "pci0000:00/0000:00:16.3/tty/ttyS4");
  set_sysfs_subsystem(root, "pci0000:00/0000:00:16.3", "pci");
  // A virtual terminal has no device behind it.
  fs::create_directories(root / "devices/virtual/tty/tty0");
  fs::create_directory_symlink(fs::relative(root / "devices/virtual/tty/tty0", root / "class/tty"),
                               root / "class/tty/tty0");

  auto ports = list_serial_ports_in(root);
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  // Expected entries are sorted by device path, so ttyS4 comes before ttyUSB0.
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
  add_sysfs_usb_device(outer.path(), "", "2341", "0043");
  fs::path root = outer.path() / "sys";
  add_sysfs_tty(root, "ttyS1", "platform/serial8250", "platform/serial8250/tty/ttyS1");
  auto ports = list_serial_ports_in(root);
  ASSERT_TRUE(ports.ok());
  ASSERT_EQ(ports->size(), 1u);
  EXPECT_EQ((*ports)[0].kind, SerialPortKind::Unknown);
}

TEST(SerialPorts, ListingFailsWithoutTheTtyClassFolder) {
  TempDir sys;
  auto ports = list_serial_ports_in(sys.path() / "missing");
  ASSERT_FALSE(ports.ok());
  // A missing tty class folder makes the listing fail, and the error text names `class/tty`.
  EXPECT_NE(ports.error().message().find("class/tty"), std::string::npos);
}

TEST(SerialPorts, TheRealSystemListsEveryTtyWithADevice) {
  test::ScopedEnv env;
  // With the variable unset, the listing reads the live `/sys`.
  env.unset("ZAV_SYSFS_ROOT");
  auto ports = list_serial_ports();
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  // Whatever this machine has: every tty with a device behind it, none without.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator("/sys/class/tty"))
    if (fs::exists(entry.path() / "device")) expected.push_back("/dev/" + entry.path().filename().string());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  for (const auto& port : *ports) names.push_back(port.name);
  EXPECT_EQ(names, expected);
}

TEST(SerialPorts, TheTreeCanBeMovedForTheWholeProgram) {
  TempDir sys;
  test::add_sysfs_acm_board(sys.path(), "ttyACM3", "2341", "0043");
  test::ScopedEnv env;
  // The variable moves the tree for every caller of `list_serial_ports`, not only for calls that
  // pass a root.
  env.set("ZAV_SYSFS_ROOT", sys.path().string());
  auto ports = list_serial_ports();
  ASSERT_TRUE(ports.ok()) << ports.error().message();
  EXPECT_EQ(*ports, (std::vector<SerialPortInfo>{{"/dev/ttyACM3", SerialPortKind::Usb, 0x2341, 0x0043}}));
}

}  // namespace zav::platform
