// The mechanisms under src/tools return facts: no file there writes to
// standard output or standard error, and none holds an "OK: " or "ERROR: "
// answer text. The files are read from the source tree and scanned with
// comments left out; stream names are looked for outside string literals,
// the answer texts inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// A source text split into its code (literals blanked) and its string literals.
struct Scanned {
  std::string code;
  std::vector<std::string> literals;
};

Scanned scan(const std::string& text) {
  Scanned out;
  size_t i = 0;
  const size_t n = text.size();
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < n) {
    char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
      out.code += ' ';
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' && (i == 0 || !ident(text[i - 1]) ||
                                                              (i >= 2 && text.compare(i - 2, 2, "u8") == 0))) {
      size_t open = text.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
      size_t end = text.find(close, open + 1);
      if (end == std::string::npos) end = n;
      out.literals.push_back(text.substr(open + 1, end - open - 1));
      out.code += "\"\"";
      i = end == n ? n : end + close.size();
    } else if (c == '"' || c == '\'') {
      std::string literal;
      ++i;
      while (i < n && text[i] != c && text[i] != '\n') {
        if (text[i] == '\\' && i + 1 < n) literal += text[i++];
        literal += text[i++];
      }
      ++i;
      if (c == '"') out.literals.push_back(literal);
      out.code += c == '"' ? "\"\"" : "' '";
    } else {
      out.code += c;
      ++i;
    }
  }
  return out;
}

// What in a source text breaks the rule, one entry per finding.
std::vector<std::string> findings(const std::string& text) {
  static const std::regex streams(
      R"(std\s*::\s*(cout|cerr|clog|wcout|wcerr|print|println)\b|fmt\s*::\s*print(ln)?\b|)"
      R"((^|[^\w.>])(printf|puts|putchar|vprintf|perror)\s*\(|[(,]\s*(stdout|stderr)\s*[,)]|)"
      R"(STDOUT_FILENO|STDERR_FILENO)");
  static const std::regex answers(R"(\b(OK|ERROR): )");
  Scanned scanned = scan(text);
  std::vector<std::string> found;
  for (std::sregex_iterator it(scanned.code.begin(), scanned.code.end(), streams), end; it != end; ++it)
    found.push_back("writes: " + it->str());
  for (const std::string& literal : scanned.literals)
    if (std::regex_search(literal, answers)) found.push_back("answer text: \"" + literal + "\"");
  return found;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ToolsWriteNothing, TheScanFindsWritesAndAnswerTextsAndNothingElse) {
  struct Case {
    const char* source;
    size_t count;
  } cases[] = {
      {"std::cout << x;", 1},
      {"std::cerr << x;", 1},
      {"std :: clog << x;", 1},
      {"fmt::print(\"{}\", x);", 1},
      {"fmt::println(\"x\");", 1},
      {"std::fputs(line.c_str(), stderr);", 1},
      {"fprintf(stdout, \"%d\", 1);", 1},
      {"printf(\"%d\", 1);", 1},
      {"::write(STDERR_FILENO, p, n);", 1},
      {"return \"OK: wrote \" + n;", 1},
      {"return \"ERROR: \" + why;", 1},
      {"auto t = R\"(ERROR: raw)\";", 1},
      {"std::cout << \"OK: x\";", 2},
      // Not writes: other streams, members and names that merely contain the words.
      {"std::snprintf(buf, sizeof buf, \"%04x\", id);", 0},
      {"std::fflush(stderr);", 1},
      {"fwrite(p, 1, n, stdout);", 1},
      {"out.stdout + run->stderr", 0},
      {"std::string stdout;  // what the tool printed", 0},
      {"bool stdout_colors_enabled();", 0},
      {"std::ostream& out; out << x;", 0},
      {"fmt::format(\"{}\", x);", 0},
      // Comments and literals that only mention them.
      {"// std::cout and \"ERROR: x\" in a comment", 0},
      {"/* fprintf(stderr, \"OK: \") */ int x;", 0},
      {"const char* key = \"stdout\";", 0},
      {"const char* s = \"BOOK: a\"; char q = '\"';", 0},
      {"auto s = \"no ERROR:here\";", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(c.source).size(), c.count) << c.source;
}

TEST(ToolsWriteNothing, NoToolsFileWritesToTheConsoleOrPhrasesAnswers) {
  const fs::path tools = fs::path(ZAV_SOURCE_DIR) / "src" / "tools";
  ASSERT_TRUE(fs::is_directory(tools)) << tools;
  size_t scanned = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tools)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    ++scanned;
    std::vector<std::string> found = findings(read_all(path));
    std::string listed;
    for (const auto& f : found) listed += "\n  " + f;
    EXPECT_TRUE(found.empty()) << fs::relative(path, tools).string() << ":" << listed;
  }
  EXPECT_GT(scanned, 20u);
}

}  // namespace
