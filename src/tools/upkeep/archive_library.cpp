/*
 * Opens the libarchive shared object on first call and fills one static table of function pointers
 * from it. archive_library keeps that outcome, a table or an error, for the rest of the process,
 * so a failed load is never tried again.
 */
#include "tools/upkeep/archive_library.h"

#include "platform/shared_library.h"

namespace zav::tools {
namespace {

constexpr const char* kSoname = "libarchive.so.13";

Result<const ArchiveLibrary*> load() {
  auto so = platform::SharedLibrary::open(kSoname);
  if (!so) return std::move(so).error();
  static ArchiveLibrary lib;
  std::string missing;
// Every function is bound before `missing` is checked, so one error reports what the shared object
// lacks.
#define ZAV_BIND(field) so->bind("archive_" #field, lib.field, missing)
  ZAV_BIND(read_new), ZAV_BIND(read_free), ZAV_BIND(read_support_format_zip), ZAV_BIND(read_support_format_tar),
      ZAV_BIND(read_support_filter_gzip), ZAV_BIND(read_open_memory), ZAV_BIND(read_open_filename),
      ZAV_BIND(read_next_header), ZAV_BIND(read_data_block), ZAV_BIND(filter_code), ZAV_BIND(error_string),
      ZAV_BIND(write_disk_new), ZAV_BIND(write_disk_set_options), ZAV_BIND(write_header),
      ZAV_BIND(write_data_block), ZAV_BIND(write_finish_entry), ZAV_BIND(write_close), ZAV_BIND(write_free),
      ZAV_BIND(entry_pathname), ZAV_BIND(entry_copy_pathname), ZAV_BIND(entry_filetype), ZAV_BIND(entry_size),
      ZAV_BIND(entry_symlink), ZAV_BIND(entry_hardlink), ZAV_BIND(entry_copy_hardlink);
#undef ZAV_BIND
  if (!missing.empty()) return Error(std::string(kSoname) + " has no " + missing);
  return &lib;
}

}  // namespace

const Result<const ArchiveLibrary*>& archive_library() {
  static const Result<const ArchiveLibrary*> loaded = load();
  return loaded;
}

}  // namespace zav::tools
