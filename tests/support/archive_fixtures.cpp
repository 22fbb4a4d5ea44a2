/*
 * Builds archive fixtures in memory with libarchive: plain tar, gzipped tar and zip. Each maker
 * passes write_archive a setup step that picks the format and filters, and a fill step that adds
 * entries through add_entry. Zip with bzip2, xz or zstd is framed by hand instead. Each file's
 * content is compressed alone as a raw stream, and frame_zip writes the ZIP local headers, central
 * directory and end record around it.
 */
#include "support/archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace zav::test {
namespace {

using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Throws with libarchive's message for any result below ARCHIVE_WARN, so warnings pass and errors
// stop the fixture.
void check(archive* a, int rc, const char* what) {
  if (rc < ARCHIVE_WARN)
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
}

// Runs `fill` against a writer whose output lands in the returned string.
template <class Setup, class Fill>
std::string write_archive(Setup setup, Fill fill) {
  WriterPtr a(archive_write_new(), &archive_write_free);
  setup(a.get());
  // The output goes into a fixed 16 MiB buffer. used counts the bytes written, and only those
  // bytes are returned.
  std::vector<char> buffer(16 * 1024 * 1024);
  size_t used = 0;
  check(a.get(), archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), "open");
  fill(a.get());
  // Closing flushes the last data into the buffer, so used is final only after this call.
  check(a.get(), archive_write_close(a.get()), "close");
  return std::string(buffer.data(), used);
}

void add_entry(archive* a, const FixtureEntry& e) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
  archive_entry_set_pathname(entry.get(), e.name.c_str());
  // Every entry gets the same fixed modification time rather than the time of the run.
  archive_entry_set_mtime(entry.get(), 1700000000, 0);
  switch (e.kind) {
    case FixtureEntry::Kind::file:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
      break;
    case FixtureEntry::Kind::folder:
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
      break;
    case FixtureEntry::Kind::symlink:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_set_symlink(entry.get(), e.link.c_str());
      break;
    // A hard link is written as a regular-file entry of size 0 that names its target.
    case FixtureEntry::Kind::hardlink:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_hardlink(entry.get(), e.link.c_str());
      archive_entry_set_size(entry.get(), 0);
      break;
  }
  check(a, archive_write_header(a, entry.get()), "header");
  if (e.kind == FixtureEntry::Kind::file && !e.content.empty())
    archive_write_data(a, e.content.data(), e.content.size());
}

std::string compress_raw(const std::string& data, ZipMethod method) {
  return write_archive(
      [&](archive* a) {
        // Raw format writes one entry's data with no archive header, so the output is just the
        // filtered stream.
        archive_write_set_format_raw(a);
        if (method == ZipMethod::bzip2) archive_write_add_filter_bzip2(a);
        if (method == ZipMethod::xz) archive_write_add_filter_xz(a);
        if (method == ZipMethod::zstd) archive_write_add_filter_zstd(a);
        // Without this, the last block would be padded to full size, leaving extra bytes after the
        // compressed stream.
        archive_write_set_bytes_in_last_block(a, 1);
      },
      [&](archive* a) {
        add_entry(a, FixtureEntry{"data", data});
      });
}

// Bitwise reflected CRC-32 with the 0xEDB88320 polynomial. The value 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the polynomial is XORed in only in that case.
uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ZIP fields are little-endian, low byte first. For example, put32(0x12345678) appends the bytes
// 78 56 34 12.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// ZIP method ids for the hand-framed methods. Any other method maps to 0, stored.
uint16_t zip_method_code(ZipMethod method) {
  switch (method) {
    case ZipMethod::bzip2: return 12;
    case ZipMethod::zstd: return 93;
    case ZipMethod::xz: return 95;
    default: return 0;
  }
}

// The ZIP layout around data compressed elsewhere: local headers, the central
// directory and its end record.
std::string frame_zip(const std::vector<FixtureEntry>& files, ZipMethod method) {
  std::string out, central;
  for (const auto& f : files) {
    // Each file is compressed on its own before its header is written. Its sizes and CRC are
    // therefore known up front, flags stay 0 and no data descriptor follows.
    std::string packed = compress_raw(f.content, method);
    // The local header's position in the output, recorded in the file's central directory entry.
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = crc32(f.content);
    // Fields shared by the local header and the central record, from version needed through extra
    // length.
    auto common = [&](std::string& rec) {
      put16(rec, 63);  // version needed
      put16(rec, 0);   // flags
      put16(rec, zip_method_code(method));
      put16(rec, 0);      // time
      put16(rec, 0x21);   // date: 1980-01-01
      put32(rec, crc);
      put32(rec, static_cast<uint32_t>(packed.size()));
      put32(rec, static_cast<uint32_t>(f.content.size()));
      put16(rec, static_cast<uint16_t>(f.name.size()));
      put16(rec, 0);  // extra length
    };
    // Local file header signature, followed by the shared fields, the name and the compressed
    // data.
    put32(out, 0x04034b50);
    common(out);
    out += f.name;
    out += packed;

    // Central directory header signature. This record also holds the fields after extra length
    // that the local header lacks.
    put32(central, 0x02014b50);
    put16(central, 0x0300 | 63);  // made by: Unix
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // External attributes: the Unix mode of a regular 0644 file, placed in the upper 16 bits.
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += f.name;
  }
  // The central directory starts right after the last file's data. Its offset and size go into the
  // end record.
  uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  // End record: both disk numbers are 0, the entry count is written twice (this disk and total),
  // then the central directory size and offset, and an empty comment.
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(files.size()));
  put16(out, static_cast<uint16_t>(files.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<FixtureEntry>& entries) {
  return write_archive(
      [](archive* a) {
        // Restricted pax writes ustar headers and adds pax extensions only for entries that need
        // them.
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
      },
      [&](archive* a) {
        for (const auto& e : entries) add_entry(a, e);
      });
}

std::string make_tar(const std::vector<FixtureEntry>& entries) {
  return write_archive([](archive* a) { archive_write_set_format_pax_restricted(a); },
                       [&](archive* a) {
                         for (const auto& e : entries) add_entry(a, e);
                       });
}

const char* zip_method_name(ZipMethod method) {
  switch (method) {
    case ZipMethod::store: return "store";
    case ZipMethod::deflate: return "deflate";
    case ZipMethod::bzip2: return "bzip2";
    case ZipMethod::xz: return "xz";
    case ZipMethod::zstd: return "zstd";
  }
  // Reached only for a value outside the five named methods.
  return "?";
}

std::string make_zip(const std::vector<FixtureEntry>& files, ZipMethod method) {
  // libarchive's zip writer is used only for store and deflate. Every other method goes through
  // frame_zip.
  if (method != ZipMethod::store && method != ZipMethod::deflate) return frame_zip(files, method);
  return write_archive(
      [&](archive* a) {
        archive_write_set_format_zip(a);
        archive_write_set_options(a, method == ZipMethod::store ? "zip:compression=store" : "zip:compression=deflate");
      },
      [&](archive* a) {
        for (const auto& f : files) add_entry(a, f);
      });
}

}  // namespace zav::test
