#include "tools/upkeep/archive.h"

#include <memory>
#include <string>

#include "platform/files.h"
#include "tools/upkeep/archive_library.h"

namespace zav::tools {
namespace fs = std::filesystem;
namespace {

// Every entry point loads the library first; below it, it is there.
const ArchiveLibrary& la() { return **archive_library(); }

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string reader_error(archive* a) {
  const char* text = la().error_string(a);
  return text ? text : "unreadable archive";
}

ReaderPtr new_reader(ArchiveFormat format) {
  ReaderPtr a(la().read_new(), la().read_free);
  if (format == ArchiveFormat::zip) {
    la().read_support_format_zip(a.get());
  } else {
    la().read_support_filter_gzip(a.get());
    la().read_support_format_tar(a.get());
  }
  return a;
}

// libarchive also takes uncompressed data when a filter is asked for; the
// caller asked for gzip, so anything else is not the archive it expected.
Status check_filter(archive* a, ArchiveFormat format) {
  if (format == ArchiveFormat::tar_gz && la().filter_code(a, 0) != ARCHIVE_FILTER_GZIP)
    return Error("not gzip-compressed data");
  return Status::success();
}

// Reads the next header: false at the end, an error on failure or when the
// data is not compressed the way the caller expects.
Result<bool> next_header(archive* a, ArchiveFormat format, archive_entry** entry) {
  int rc = la().read_next_header(a, entry);
  if (rc < ARCHIVE_WARN && rc != ARCHIVE_EOF) return Error(reader_error(a));
  if (auto s = check_filter(a, format); !s) return std::move(s).error();
  return rc != ARCHIVE_EOF;
}

bool has_dotdot(const fs::path& p) {
  for (const auto& part : p)
    if (part == "..") return true;
  return false;
}

// An entry name must stay below the target folder.
Status check_entry_path(const std::string& name) {
  if (name.empty()) return Error("Empty path in archive");
  fs::path p(name);
  if (p.is_absolute()) return Error("Path is absolute: " + name);
  if (has_dotdot(p)) return Error("Path contains '..': " + name);
  return Status::success();
}

// A symbolic link may climb with leading ".." from its own (real) folder and
// then descend, but must end inside the target. ".." after a named step could
// pass through another link, so it is refused.
Status check_symlink_target(const std::string& name, const std::string& target) {
  fs::path t(target);
  auto refuse = [&] { return Error("Link points outside the target folder: " + name + " -> " + target); };
  if (target.empty() || t.is_absolute()) return refuse();
  bool descended = false;
  for (const auto& part : t) {
    if (part == "..") {
      if (descended) return refuse();
    } else if (part != "." && !part.empty()) {
      descended = true;
    }
  }
  fs::path resolved = (fs::path(name).parent_path() / t).lexically_normal();
  if (!resolved.empty() && *resolved.begin() == "..") return refuse();
  return Status::success();
}

// Hands each data block of the current entry, with its offset, to `take`;
// sparse entries give holes as gaps between blocks.
template <class Take>
Status for_each_block(archive* in, Take take) {
  const void* buffer = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = la().read_data_block(in, &buffer, &size, &offset);
    if (rc == ARCHIVE_EOF) return Status::success();
    if (rc < ARCHIVE_WARN) return Error(reader_error(in));
    if (auto taken = take(buffer, size, offset); !taken) return taken;
  }
}

Status copy_data(archive* in, archive* out) {
  return for_each_block(in, [out](const void* buffer, size_t size, la_int64_t offset) -> Status {
    if (la().write_data_block(out, buffer, size, offset) < ARCHIVE_WARN) return Error(reader_error(out));
    return Status::success();
  });
}

Status extract_all(archive* in, ArchiveFormat format, const fs::path& dest) {
  WriterPtr out(la().write_disk_new(), la().write_free);
  // Paths are made absolute below, so the absolute-path refusal is applied to
  // the archive's own names beforehand; the other two guards stay with libarchive.
  la().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // libarchive refuses a link anywhere in the absolute path, so the target's
  // own path must hold none (a temporary folder reached through a link).
  std::error_code ec;
  fs::path base = fs::canonical(dest, ec);
  if (ec) return Error(dest.string() + ": " + ec.message());
  archive_entry* entry = nullptr;
  for (;;) {
    auto more = next_header(in, format, &entry);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const char* raw = la().entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (auto s = check_entry_path(name); !s) return s;
    if (const char* link = la().entry_symlink(entry); link && la().entry_filetype(entry) == AE_IFLNK) {
      if (auto s = check_symlink_target(name, link); !s) return s;
    }
    if (const char* hard = la().entry_hardlink(entry)) {
      if (auto s = check_entry_path(hard); !s) return s;
      la().entry_copy_hardlink(entry, (base / hard).c_str());
    }
    la().entry_copy_pathname(entry, (base / name).c_str());
    if (la().write_header(out.get(), entry) < ARCHIVE_WARN) return Error(reader_error(out.get()));
    if (auto s = copy_data(in, out.get()); !s) return s;
    if (la().write_finish_entry(out.get()) < ARCHIVE_WARN) return Error(reader_error(out.get()));
  }
  if (la().write_close(out.get()) < ARCHIVE_WARN) return Error(reader_error(out.get()));
  return Status::success();
}

Status write_entry_blocks(archive* in, platform::FileReplacement& out) {
  return for_each_block(in, [&out](const void* buffer, size_t size, la_int64_t offset) -> Status {
    return out.write_at(static_cast<uint64_t>(offset), {static_cast<const char*>(buffer), size});
  });
}

}  // namespace

Status extract_archive(std::string_view archive_bytes, ArchiveFormat format, const fs::path& dest) {
  if (const auto& lib = archive_library(); !lib) return lib.error();
  ReaderPtr in = new_reader(format);
  if (la().read_open_memory(in.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
    return Error(reader_error(in.get()));
  return extract_all(in.get(), format, dest);
}

Result<bool> extract_first_file_ending_with(const fs::path& archive_file, ArchiveFormat format,
                                            std::string_view name_suffix, const fs::path& dest_file,
                                            fs::perms mode) {
  if (const auto& lib = archive_library(); !lib) return lib.error();
  ReaderPtr in = new_reader(format);
  if (la().read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return Error(reader_error(in.get()));
  archive_entry* entry = nullptr;
  for (;;) {
    auto more = next_header(in.get(), format, &entry);
    if (!more) return std::move(more).error();
    if (!*more) return false;
    const char* raw = la().entry_pathname(entry);
    if (!raw || la().entry_filetype(entry) != AE_IFREG || !std::string_view(raw).ends_with(name_suffix)) continue;

    auto out = platform::FileReplacement::begin(dest_file);
    if (!out) return std::move(out).error();
    Status written = write_entry_blocks(in.get(), *out);
    if (written) written = out->commit(static_cast<uint64_t>(la().entry_size(entry)), mode);
    if (!written) return std::move(written).error();
    return true;
  }
}

}  // namespace zav::tools
