/*
 * Lays out a fake sysfs tree under root with relative symlinks, as the kernel does: real folders
 * under devices, and links into them from class/tty and bus. add_sysfs_acm_board combines the
 * other three helpers into one USB board whose interface folder holds the tty.
 */
#include "support/fake_sysfs.h"

#include "support/zav_bench.h"

namespace zav::test {
namespace fs = std::filesystem;

void add_sysfs_tty(const fs::path& root, const std::string& name, const fs::path& device_rel, const fs::path& tty_rel) {
  fs::path tty_dir = root / "devices" / tty_rel;
  fs::create_directories(tty_dir);
  fs::create_directories(root / "devices" / device_rel);
  // The links are relative, so the tree still resolves wherever root lies; the tty's "device" link
  // points at its parent device.
  fs::create_directory_symlink(fs::relative(root / "devices" / device_rel, tty_dir), tty_dir / "device");
  fs::create_directories(root / "class" / "tty");
  fs::create_directory_symlink(fs::relative(tty_dir, root / "class" / "tty"), root / "class" / "tty" / name);
}

void add_sysfs_usb_device(const fs::path& root, const fs::path& rel, const std::string& vid, const std::string& pid) {
  // The values end in a newline, as kernel attribute files do.
  write_file(root / "devices" / rel / "idVendor", vid + "\n");
  write_file(root / "devices" / rel / "idProduct", pid + "\n");
}

void set_sysfs_subsystem(const fs::path& root, const fs::path& device_rel, const std::string& bus) {
  fs::create_directories(root / "bus" / bus);
  fs::path device = root / "devices" / device_rel;
  fs::create_directory_symlink(fs::relative(root / "bus" / bus, device), device / "subsystem");
}

void add_sysfs_acm_board(const fs::path& root, const std::string& tty, const std::string& vid, const std::string& pid) {
  // For tty "ttyACM0" the device is pci0000:00/0000:00:14.0/usb1/1-ttyACM0, its interface is
  // 1-ttyACM0:1.0, and the tty folder is 1-ttyACM0:1.0/tty/ttyACM0.
  fs::path usb = fs::path("pci0000:00/0000:00:14.0/usb1") / ("1-" + tty);
  fs::path interface = usb / ("1-" + tty + ":1.0");
  add_sysfs_usb_device(root, usb, vid, pid);
  add_sysfs_tty(root, tty, interface, interface / "tty" / tty);
  // It is the interface, not the tty, that gets the usb subsystem link.
  set_sysfs_subsystem(root, interface, "usb");
}

}  // namespace zav::test
