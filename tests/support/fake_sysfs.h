#pragma once
// A fake sysfs tree laid out the way the kernel does it, for the port lister
// and for the real binary (ZAV_SYSFS_ROOT).

#include <filesystem>
#include <string>

namespace zav::test {

// class/tty/<name> links to the tty's own folder under devices/, whose
// "device" link points at the parent device.
void add_sysfs_tty(const std::filesystem::path& root, const std::string& name, const std::filesystem::path& device_rel,
                   const std::filesystem::path& tty_rel);
void add_sysfs_usb_device(const std::filesystem::path& root, const std::filesystem::path& rel, const std::string& vid,
                          const std::string& pid);
void set_sysfs_subsystem(const std::filesystem::path& root, const std::filesystem::path& device_rel,
                         const std::string& bus);
// A CDC-ACM board (ttyACM<n>) with the given USB ids, as a board on a hub port.
void add_sysfs_acm_board(const std::filesystem::path& root, const std::string& tty, const std::string& vid,
                         const std::string& pid);

}  // namespace zav::test
