#include "platform/standard_input.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"

namespace zav::platform {

Result<std::optional<std::string>> read_standard_input_line() {
  // Through the C library's buffer, which std::cin shares. An error left
  // from an earlier read must not be taken for one of this read.
  if (std::ferror(stdin)) std::clearerr(stdin);
  std::string line;
  for (;;) {
    int c = std::getc(stdin);
    if (c == '\n') return std::optional<std::string>(std::move(line));
    if (c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    if (std::ferror(stdin)) {
      int error = errno;
      std::clearerr(stdin);
      return Error(ErrorKind::io, os_error_text(error));
    }
    if (line.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(line));
  }
}

namespace {

// Large enough that the system calls cost nothing beside the text; each block
// is its own mapping, returned to the system as soon as it is copied.
constexpr size_t kBlockBytes = 4u << 20;

constexpr uintptr_t kHugePage = 2u << 20;

// Asks for 2 MB pages under a large buffer not yet written: in 4 KB pages a
// gigabyte costs a quarter of a million page faults, and every pass of the
// classifier over it a miss of the address cache per page. Only a hint: where
// the system has no such pages, nothing changes.
void prefer_huge_pages(char* data, size_t size) {
  uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Capacity for a text of `size` bytes: an eighth more, never written unless
// used, so that the caller can replace bad bytes by longer ones in place.
size_t with_room(size_t size) { return size + size / 8; }

struct Block {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

// Reads into `into` until it is full or the input ends; gives the bytes read.
Result<size_t> read_into(char* into, size_t room) {
  size_t filled = 0;
  while (filled < room) {
    ssize_t n = ::read(STDIN_FILENO, into + filled, room - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(ErrorKind::io, fmt::format("could not read standard input: {}", os_error_text(errno)));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

Error too_large(size_t max_bytes) {
  return Error(ErrorKind::invalid_input, fmt::format("standard input is larger than {} bytes", max_bytes));
}

// A file's size is known: its bytes go straight into the text.
Result<std::string> read_file_sized(size_t size, size_t max_bytes) {
  if (size > max_bytes) return too_large(max_bytes);
  std::string text;
  text.reserve(with_room(size));
  prefer_huge_pages(text.data(), text.capacity());
  text.resize(size);
  auto filled = read_into(text.data(), size);
  if (!filled) return filled.error();
  text.resize(*filled);
  return text;
}

}  // namespace

Result<std::string> read_standard_input(size_t max_bytes) {
  std::string text;
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    auto start = read_file_sized(static_cast<size_t>(st.st_size), max_bytes);
    if (!start) return start.error();
    text = std::move(*start);
  }
  // A pipe, or a file that grew while it was read: blocks until the input ends.
  std::vector<Block> blocks;
  size_t total = text.size();
  for (bool ended = false; !ended;) {
    Block block{std::make_unique_for_overwrite<char[]>(kBlockBytes)};
    prefer_huge_pages(block.bytes.get(), kBlockBytes);
    auto filled = read_into(block.bytes.get(), kBlockBytes);
    if (!filled) return filled.error();
    ended = *filled < kBlockBytes;
    block.size = *filled;
    total += block.size;
    if (total > max_bytes) return too_large(max_bytes);
    if (block.size > 0) blocks.push_back(std::move(block));
  }
  if (!blocks.empty() && text.capacity() < total) {
    text.reserve(with_room(total));
    prefer_huge_pages(text.data() + text.size(), text.capacity() - text.size());
  }
  for (Block& block : blocks) {
    text.append(block.bytes.get(), block.size);
    block.bytes.reset();
  }
  return text;
}

}  // namespace zav::platform
