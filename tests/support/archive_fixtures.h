#pragma once
// Small archives made at test time: gzip-compressed tar through libarchive's
// writer, and ZIP archives with one compression method for all their files.
// libarchive writes only stored and deflated ZIP entries, so bzip2, xz and
// Zstandard entries get their data compressed by libarchive's filters and are
// framed here in the ZIP layout.

#include <string>
#include <vector>

namespace zav::test {

struct FixtureEntry {
  enum class Kind { file, folder, symlink, hardlink };
  FixtureEntry(std::string name_, std::string content_ = "", Kind kind_ = Kind::file, std::string link_ = "")
      : name(std::move(name_)), content(std::move(content_)), kind(kind_), link(std::move(link_)) {}
  std::string name;
  std::string content;  // files
  Kind kind = Kind::file;
  std::string link;     // the target of a link
};

std::string make_tar_gz(const std::vector<FixtureEntry>& entries);
// Plain tar without compression.
std::string make_tar(const std::vector<FixtureEntry>& entries);

enum class ZipMethod { store, deflate, bzip2, xz, zstd };
const char* zip_method_name(ZipMethod method);
// Files only.
std::string make_zip(const std::vector<FixtureEntry>& files, ZipMethod method);

}  // namespace zav::test
