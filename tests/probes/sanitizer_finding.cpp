// A program of the sanitized build that makes the finding its argument names,
// for the tests that check how a finding ends a child: "signed-overflow"
// (UndefinedBehaviorSanitizer) or "heap-overflow" (AddressSanitizer). With no
// argument it makes none and exits 0.
#include <climits>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const std::string_view finding = argc > 1 ? argv[1] : "";
  if (finding == "signed-overflow") {
    volatile int largest = INT_MAX;
    return largest + argc;
  }
  if (finding == "heap-overflow") {
    // Sized at run time: only the allocator knows where the block ends.
    std::vector<char> block(finding.size());
    volatile char* bytes = block.data();
    bytes[block.size()] = 1;
    return 0;
  }
  return finding.empty() ? 0 : 2;
}
