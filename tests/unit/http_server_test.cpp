// The HTTP server's reading and writing over raw loopback sockets: requests
// that arrive in pieces or several at once, and answers larger than the
// socket takes at once while other connections keep being served.
#include "mcp_server/http/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zav::mcp {
namespace {

using namespace std::chrono_literals;

class RawClient {
 public:
  explicit RawClient(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // True when the server closes the connection within `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }
  // True when something arrives (or the server closes) within `limit`.
  bool readable_within(std::chrono::milliseconds limit) {
    if (!text_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // True when the server closes the connection within `limit`, whatever it
  // sent before (the first part of an answer that the client never took).
  bool closed_after_a_little_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[64 * 1024];
      if (::recv(fd_, chunk, sizeof chunk, 0) <= 0) return true;
    }
  }
  // True when the server cuts the connection off (a reset) within `limit`,
  // whatever waits unread here meanwhile.
  bool cut_off_within(std::chrono::milliseconds limit) {
    pollfd p{fd_, 0, 0};  // only a hang-up or an error wakes it
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // True once more than `bytes` have arrived unread, within `limit`.
  bool holds_more_than_within(size_t bytes, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int unread = 0;
      if (::ioctl(fd_, FIONREAD, &unread) == 0 && static_cast<size_t>(unread) > bytes) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Takes up to `most` bytes of what has arrived, without waiting for more.
  size_t take_some(size_t most) {
    std::string chunk(most, '\0');
    ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) return 0;
    text_.append(chunk, 0, static_cast<size_t>(n));
    return static_cast<size_t>(n);
  }
  void send(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Each byte in a segment of its own, so that the server reads them one by one.
  void send_bytewise(const std::string& bytes) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char byte : bytes) {
      send(std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Reads until `text` holds `count` bytes or nothing comes for `quiet`.
  std::string read_at_least(size_t count, std::chrono::milliseconds quiet = 2s) {
    while (text_.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      char chunk[64 * 1024];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      text_.append(chunk, static_cast<size_t>(n));
    }
    return text_;
  }
  // Reads one whole answer with a Content-Length and takes it off what was
  // read; gives up when nothing comes for `quiet`.
  std::string read_answer(std::chrono::milliseconds quiet = 2s) {
    read_at_least(1, quiet);
    size_t head_end;
    while ((head_end = text_.find("\r\n\r\n")) == std::string::npos) {
      size_t before = text_.size();
      if (read_at_least(before + 1, quiet).size() == before) return "";
    }
    size_t at = text_.find("Content-Length: ");
    size_t length = at < head_end ? std::stoul(text_.substr(at + 16)) : 0;
    read_at_least(head_end + 4 + length, quiet);
    std::string answer = text_.substr(0, head_end + 4 + length);
    text_.erase(0, answer.size());
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string text_;
};

std::string big_body() {
  std::string body(16 * 1024 * 1024, 'x');
  for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + (i / 4096) % 26);
  return body;
}

// Bodies of at most 64 KiB, with room in the total for two of the largest
// (a chunked body claims the largest while it arrives).
HttpServerSettings two_largest_bodies() {
  HttpServerSettings settings;
  settings.max_body_bytes = 64 * 1024;
  settings.max_body_bytes_held = 128 * 1024;
  return settings;
}

class ServedHttp : public ::testing::Test {
 protected:
  void SetUp() override { start(HttpServerSettings{}); }
  void start(HttpServerSettings settings) {
    server_ = std::make_unique<HttpServer>(settings, [this](HttpRequest& request, HttpResponse& response) {
      {
        std::lock_guard lock(gate_mutex_);
        ++dispatched_;
        gate_changed_.notify_all();
      }
      if (request.path == "/big") return response.set_content(big_body(), "text/plain");
      if (request.path == "/headers") {
        std::string listed;
        for (const auto& [name, value] : request.headers) listed += name + "=" + value + ";";
        return response.set_content(listed + " [" + request.body + "]", "text/plain");
      }
      if (request.path == "/slow") {
        response.deferred = [](const AnswerRoom&) {
          std::this_thread::sleep_for(1500ms);
          return std::string("slow");
        };
        return;
      }
      if (request.path == "/long") {
        response.deferred = [](const AnswerRoom&) {
          std::this_thread::sleep_for(3s);
          return std::string("long");
        };
        return;
      }
      if (request.path == "/heavy" || request.path == "/wait") {
        // Holds the bytes its query names while it waits a second and a half.
        const std::string query = request.target.substr(request.target.find('?') + 1);
        response.deferred_holds = request.path == "/heavy" ? std::stoul(query) : 0;
        response.busy = [](HttpResponse& busy, const std::string& why) {
          busy.status = 503;
          busy.set_content("busy: " + why, "text/plain");
        };
        response.deferred = [this](const AnswerRoom&) {
          {
            std::lock_guard lock(gate_mutex_);
            ++started_;
            gate_changed_.notify_all();
          }
          std::this_thread::sleep_for(1500ms);
          return std::string("done");
        };
        return;
      }
      if (request.path == "/huge" || request.path == "/huge-stream") {
        // An answer of 16 MiB, written once the server has room for it.
        response.deferred = [this](const AnswerRoom& room) {
          if (!room(kHuge)) throw std::runtime_error("no room");
          std::lock_guard lock(granted_mutex_);
          granted_at_.push_back(std::chrono::steady_clock::now());
          return std::string(kHuge, 'h');
        };
        // The event-stream form: its head goes out at once, the body once made.
        response.chunked = request.path == "/huge-stream";
        return;
      }
      if (request.path == "/work") {
        // Works on its request until the test opens the gate (or 10 s pass),
        // as a long parse would.
        std::unique_lock lock(gate_mutex_);
        most_working_ = std::max(most_working_, ++working_);
        gate_changed_.notify_all();
        gate_changed_.wait_for(lock, 10s, [this] { return gate_open_; });
        --working_;
        return response.set_content("worked " + std::to_string(request.body.size()), "text/plain");
      }
      if (request.path == "/split") {
        response.set_header("X-Note", "a\r\nSet-Cookie: stolen=1");
        return response.set_content("not for the client", "text/plain");
      }
      response.set_content(request.method + " " + request.path + " [" + request.body + "]", "text/plain");
    });
    ASSERT_TRUE(server_->bind("127.0.0.1", 0).ok());
    port_ = server_->bound_port();
    thread_ = std::thread([this] { (void)server_->serve(); });
  }
  void TearDown() override { stop(); }
  void stop() {
    if (!server_) return;
    open_gate();
    server_->stop();
    thread_.join();
    server_.reset();
  }

  static constexpr size_t kHuge = 16 * 1024 * 1024;

  void open_gate() {
    std::lock_guard lock(gate_mutex_);
    gate_open_ = true;
    gate_changed_.notify_all();
  }
  // True once `count` requests have reached the routes, within `limit`.
  bool dispatched_within(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(gate_mutex_);
    return gate_changed_.wait_for(lock, limit, [&] { return dispatched_ >= count; });
  }
  // True once `count` calls of /heavy and /wait have been taken up by a tool thread, within `limit`.
  bool started_within(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(gate_mutex_);
    return gate_changed_.wait_for(lock, limit, [&] { return started_ >= count; });
  }
  // True once `count` requests are at work on /work, within `limit`.
  bool working_within(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(gate_mutex_);
    return gate_changed_.wait_for(lock, limit, [&] { return working_ >= count; });
  }

  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
  // When each /huge answer was given room (one tool thread makes them in turn).
  std::mutex granted_mutex_;
  std::vector<std::chrono::steady_clock::time_point> granted_at_;
  // The gate that holds /work, and how many were at work on it at once.
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool gate_open_ = false;
  int working_ = 0;
  int most_working_ = 0;
  int started_ = 0;
  int dispatched_ = 0;
  size_t granted() {
    std::lock_guard lock(granted_mutex_);
    return granted_at_.size();
  }
};

// The body of an answer; empty when no whole head came.
std::string body_of(const std::string& answer) {
  const size_t head_end = answer.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

// The body of /huge, whole, without printing 16 MiB when it is not.
::testing::AssertionResult is_huge_answer(const std::string& body) {
  const size_t other = body.find_first_not_of('h');
  if (body.size() == 16 * 1024 * 1024 && other == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << body.size() << " bytes, the first not 'h' at " << other;
}

TEST_F(ServedHttp, RequestsThatArriveInPiecesOrTogetherAreEachAnsweredInOrder) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  // The head in two pieces, then the body after a pause.
  client.send("POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");
  std::this_thread::sleep_for(50ms);
  client.send("Length: 5\r\n\r\n");
  std::this_thread::sleep_for(50ms);
  client.send("hello");
  std::string first = client.read_answer();
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(body_of(first), "POST /a [hello]");

  // Three requests in one piece, the last one's body cut short for a while.
  client.send("GET /b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nPOST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n"
              "okPOST /d HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nab");
  EXPECT_EQ(body_of(client.read_answer()), "GET /b []");
  EXPECT_EQ(body_of(client.read_answer()), "POST /c [ok]");
  std::this_thread::sleep_for(50ms);
  client.send("cd");
  EXPECT_EQ(body_of(client.read_answer()), "POST /d [abcd]");
}

TEST_F(ServedHttp, HeadersReachTheHandlerInOrderAndAChunkedBodyWhole) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  client.send("POST /headers?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Twice: one\r\nx-twice:  two \r\n"
              "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
  std::this_thread::sleep_for(50ms);
  client.send("2\r\nde\r\n0\r\n\r\n");
  std::string answer = client.read_answer();
  EXPECT_EQ(body_of(answer),
            "Host=127.0.0.1;X-Twice=one;x-twice=two;Transfer-Encoding=chunked; [abcde]");
}

// Beast's chunk parser asserts on a last chunk it sees again with fewer bytes
// than it expects; this binary also runs built with assertions on.
TEST_F(ServedHttp, AChunkedBodyThatArrivesAByteAtATimeIsReadOrRefused) {
  struct Case {
    const char* body;
    const char* answer;  // the start of the answer: its status line, and the body the handler saw
  };
  for (const Case& c : {Case{"0\r\n\r\n", "HTTP/1.1 200 OK\r\n POST /c []"},
                        Case{"0;x=1\r\nX-Sum: 1\r\n\r\n", "HTTP/1.1 200 OK\r\n POST /c []"},
                        Case{"3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 200 OK\r\n POST /c [abc]"},
                        Case{"0\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n "},
                        Case{"3\r\nabc\r\n0\r\nno colon\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n "}}) {
    SCOPED_TRACE(c.body);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send("POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    client.send_bytewise(c.body);
    std::string answer = client.read_answer();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2) + " " + body_of(answer), c.answer) << answer;
  }
}

// The framing of a chunked body -- every chunk line with its line end, the
// trailer -- has a bound of its own beside the head's, however short each
// line; a line or trailer, held whole while it arrives, gets the head's.
// The body limit holds beside both.
TEST_F(ServedHttp, ChunkFramingHasABoundOfItsOwnBesideTheHead) {
  const size_t head_limit = 64 * 1024;
  const size_t framing_limit = 1024 * 1024;
  // A head with a field that brings it to `size` bytes (or the shortest head).
  auto head = [](size_t size = 0) {
    std::string text = "POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n";
    if (size > 0) text += "X-Pad: " + std::string(size - text.size() - 11, 'h') + "\r\n";
    return text + "\r\n";
  };
  // The same with a request line that takes most of the head.
  auto long_line_head = [](size_t size) {
    const std::string rest = "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nX-Pad: h\r\n\r\n";
    return "POST /c?" + std::string(size - rest.size() - 19, 'q') + " HTTP/1.1\r\n" + rest;
  };
  // Trailer fields of 1 KiB each, then one field that brings the trailer to `size`.
  auto trailer = [](size_t size) {
    std::string fields;
    const std::string line = "X-Pad: " + std::string(1024 - 9, 'a') + "\r\n";
    while (fields.size() + line.size() + 64 < size) fields += line;
    fields += "X-End: " + std::string(size - fields.size() - 9, 'b') + "\r\n";
    return fields;
  };
  // `data` in chunks of `size` bytes each, then the last chunk.
  auto chunks = [](const std::string& data, size_t size) {
    std::string body;
    for (size_t at = 0; at < data.size(); at += size) {
      const std::string piece = data.substr(at, size);
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
      body += line + piece + "\r\n";
    }
    return body + "0\r\n\r\n";
  };
  auto letters = [](size_t size) {
    std::string text(size, 'a');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
  };
  // One-byte chunks bring five bytes of framing per byte, and five to end.
  const std::string inside_bytewise = letters((framing_limit - 100 - 5) / 5);
  const std::string past_bytewise = letters((framing_limit + 100 - 5) / 5);
  const std::string streamed = letters(4 * 1024 * 1024);
  struct Case {
    const char* what;
    std::string request;
    std::string answer;  // the status line, and the body the handler saw
  };
  // Beside a trailer, "3\r\nabc\r\n0\r\n" and the closing line end are ten bytes of framing.
  const Case cases[] = {
      {"a small trailer", head() + "3\r\nabc\r\n0\r\n" + trailer(1024) + "\r\n", "HTTP/1.1 200 OK\r\n POST /c [abc]"},
      {"a head and a trailer just inside the head's limit each",
       head(head_limit - 100) + "3\r\nabc\r\n0\r\n" + trailer(head_limit - 100) + "\r\n",
       "HTTP/1.1 200 OK\r\n POST /c [abc]"},
      {"a head just past its limit", head(head_limit + 100) + "0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a head of the limit, its request line counted", head(head_limit) + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n POST /c [abc]"},
      {"a head one byte past the limit", head(head_limit + 1) + "0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a head whose long request line brings it one byte past the limit", long_line_head(head_limit + 1) + "0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a head whose long request line leaves it at the limit", long_line_head(head_limit) + "3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n POST /c [abc]"},
      {"a trailer just past the head's limit", head() + "3\r\nabc\r\n0\r\n" + trailer(head_limit + 100) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a 6 MiB trailer", head() + "3\r\nabc\r\n0\r\n" + trailer(6 << 20) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a chunk line with a 1 MiB extension", head() + "3;x=" + std::string(1 << 20, 'e') + "\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"one-byte chunks whose lines end just inside the framing bound", head() + chunks(inside_bytewise, 1),
       "HTTP/1.1 200 OK\r\n POST /c [" + inside_bytewise + "]"},
      {"one-byte chunks whose lines end just past the framing bound", head() + chunks(past_bytewise, 1),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n "},
      {"a 4 MiB body streamed in 300-byte chunks", head() + chunks(streamed, 300),
       "HTTP/1.1 200 OK\r\n POST /c [" + streamed + "]"},
      {"a body past 4 MiB with a small trailer",
       head() + "200000\r\n" + std::string(2 << 20, 'x') + "\r\n200001\r\n" + std::string((2 << 20) + 1, 'y') +
           "\r\n0\r\n" + trailer(1024) + "\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    std::string answer = client.read_answer();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2) + " " + body_of(answer), c.answer) << answer.substr(0, 200);
  }
}

// A chunk line or trailer that is still on its way is held to the head's
// bound, not to the whole framing's: past 64 KiB without its line end it is
// refused at once, well before the request's deadline.
TEST_F(ServedHttp, AChunkLineOrTrailerWithoutItsEndIsRefusedPastTheLineBound) {
  const std::string head = "POST /c HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string sent;  // never finished
    bool refused;
  };
  const Case cases[] = {
      {"a chunk extension past the bound", "3;x=" + std::string(65 * 1024, 'e'), true},
      {"a trailer field past the bound", "3\r\nabc\r\n0\r\nX-Long: " + std::string(65 * 1024, 't'), true},
      {"a chunk extension inside the bound", "3;x=" + std::string(60 * 1024, 'e'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send(head + c.sent);
    if (!c.refused) {
      EXPECT_FALSE(client.readable_within(1500ms)) << "answered, or closed, while the line may still end";
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    std::string answer = client.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << answer.substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "refused only at the request's deadline";
  }
}

// Chunked is the one transfer coding the server reads, and it must come
// last: a body in a coding before it is not read (501), and one where chunked
// is not the last coding has no sure end (400). Either way the connection
// ends there, so that nothing of that body is read as a request of its own.
TEST_F(ServedHttp, TransferCodingsOtherThanChunkedAreRefusedAndChunkedMustComeLast) {
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string framed = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    std::string codings;  // the Transfer-Encoding lines
    std::string body;
    std::string answer;  // the status line, and the body the handler saw
  };
  const Case cases[] = {
      {"Transfer-Encoding: gzip, chunked\r\n", framed, "HTTP/1.1 501 Not Implemented\r\n "},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", framed, "HTTP/1.1 501 Not Implemented\r\n "},
      {"Transfer-Encoding: x-unheard-of, Chunked\r\n", framed, "HTTP/1.1 501 Not Implemented\r\n "},
      {"Transfer-Encoding: gzip\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: x-unheard-of\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: chunked, gzip\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: chunked, chunked\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: ,\r\n", hidden, "HTTP/1.1 400 Bad Request\r\n "},
      {"Transfer-Encoding: Chunked\r\n", framed, "HTTP/1.1 200 OK\r\n POST /t [hello]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send("POST /t HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.codings + "\r\n" + c.body);
    std::string answer = client.read_answer();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2) + " " + body_of(answer), c.answer) << answer;
    if (c.answer.find(" 200 ") != std::string::npos) continue;
    // Nothing more comes: the connection is closed after the refusal.
    EXPECT_EQ(client.read_answer(), "");
  }
}

// A body of known length read straight into its place ends at its length:
// the request sent right behind it in the same write is read as one of its own.
TEST_F(ServedHttp, TwoSizedRequestsInOneWriteAreEachReadToTheirLength) {
  std::string first(300001, 'x');
  for (size_t i = 0; i < first.size(); i += 1000) first[i] = static_cast<char>('a' + (i / 1000) % 26);
  const std::string second(70000, 'z');
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  client.send("POST /first HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(first.size()) + "\r\n\r\n" +
              first + "POST /second HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(second.size()) +
              "\r\n\r\n" + second);
  std::string answer = client.read_answer();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(answer), "POST /first [" + first + "]") << answer.substr(0, 200);
  answer = client.read_answer();
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(answer), "POST /second [" + second + "]") << answer.substr(0, 200);
}

// Bodies past their first 16 KiB share one total. A body that finds it
// taken waits, unread, for room in the order it asked, and gets 503 when its
// deadline comes first; small requests go on meanwhile.
TEST_F(ServedHttp, BodiesPastTheTotalWaitTheirTurnWhileSmallRequestsGoOn) {
  stop();
  HttpServerSettings settings = two_largest_bodies();
  settings.request_deadline = 6s;
  start(settings);
  auto head = [](const std::string& path) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n";
  };
  const std::string half(32 * 1024, 'h');

  // The first to wait began its request before the two that take the total.
  RawClient late(port_);
  ASSERT_TRUE(late.connected());
  late.send(head("/late") + "l");
  std::this_thread::sleep_for(3s);
  RawClient first(port_), second(port_);
  ASSERT_TRUE(first.connected() && second.connected());
  first.send(head("/first") + half);
  second.send(head("/second") + half);
  std::this_thread::sleep_for(200ms);
  late.send(std::string(65535, 'l'));
  std::this_thread::sleep_for(200ms);
  RawClient next(port_);
  ASSERT_TRUE(next.connected());
  next.send(head("/next") + std::string(65536, 'n'));

  RawClient small(port_);
  ASSERT_TRUE(small.connected());
  small.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 's'));
  EXPECT_EQ(body_of(small.read_answer()), "POST /small [" + std::string(1024, 's') + "]");
  small.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(small.read_answer()), "GET /health []");

  // The one that waits longest meets its deadline still waiting.
  ASSERT_TRUE(late.readable_within(10s));
  EXPECT_EQ(late.read_answer().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  EXPECT_FALSE(next.readable_within(300ms)) << "a body past the total was read";
  // Room given back goes to the next in line.
  first.send(half);
  EXPECT_EQ(body_of(first.read_answer()), "POST /first [" + half + half + "]");
  EXPECT_EQ(body_of(next.read_answer()), "POST /next [" + std::string(65536, 'n') + "]");
}

// A large request is worked out (its JSON parsed, a quick call answered) on a
// thread of its own, one at a time: meanwhile the other connections' small
// requests are answered.
TEST_F(ServedHttp, LargeRequestsAreWorkedOutAsideOneAtATimeWhileSmallOnesAreAnswered) {
  const std::string body(64 * 1024, 'w');
  const std::string post = "POST /work HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n" + body;
  RawClient first(port_), second(port_), small(port_);
  ASSERT_TRUE(first.connected() && second.connected() && small.connected());
  first.send(post);
  second.send(post);
  ASSERT_TRUE(working_within(1, 5s));

  small.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(small.read_answer()), "GET /health []") << "a small request waited for a large one's work";
  small.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nsmall");
  EXPECT_EQ(body_of(small.read_answer()), "POST /echo [small]");
  EXPECT_FALSE(working_within(2, 300ms)) << "two large requests were worked out at once";

  open_gate();
  EXPECT_EQ(body_of(first.read_answer()), "worked 65536");
  EXPECT_EQ(body_of(second.read_answer()), "worked 65536");
  std::lock_guard lock(gate_mutex_);
  EXPECT_EQ(most_working_, 1);
}

// A call waiting for a tool thread still holds what it took from its body:
// calls queued behind long ones cannot pile up past the total.
TEST_F(ServedHttp, CallsWaitingForAToolThreadKeepTheirBodysRoom) {
  stop();
  HttpServerSettings settings = two_largest_bodies();
  settings.tool_threads = 1;
  settings.request_deadline = 1s;
  start(settings);
  const std::string body(64 * 1024, 'b');
  const std::string head = "POST /long HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n";
  RawClient running(port_), queued(port_), third(port_);
  ASSERT_TRUE(running.connected() && queued.connected() && third.connected());
  running.send(head + body);
  queued.send(head + body);
  std::this_thread::sleep_for(200ms);
  third.send(head + body);
  ASSERT_TRUE(third.readable_within(5s));
  EXPECT_EQ(third.read_answer().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u)
      << "a body past the total was taken in while calls held the total";

  RawClient small(port_);
  ASSERT_TRUE(small.connected());
  small.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(small.read_answer()), "GET /health []");
  ASSERT_TRUE(running.readable_within(10s));
  EXPECT_EQ(body_of(running.read_answer()), "long");
  ASSERT_TRUE(queued.readable_within(10s));
  EXPECT_EQ(body_of(queued.read_answer()), "long");
  // With the calls done, their room is free again.
  RawClient after(port_);
  ASSERT_TRUE(after.connected());
  after.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n" + body);
  EXPECT_EQ(body_of(after.read_answer()), "POST /echo [" + body + "]");
}

// A body once whole holds of the total only what it is, however it was sent:
// a chunked body's claim while it arrives is for the most a body may hold,
// and calls waiting behind a long one with such bodies leave room for
// another client's body, as those sent with their length do.
TEST_F(ServedHttp, AChunkedBodyOnceWholeHoldsOnlyItsSizeOfTheTotal) {
  stop();
  HttpServerSettings settings = two_largest_bodies();
  settings.tool_threads = 1;
  start(settings);
  const std::string body(17 * 1024, 'c');
  const std::string other_body(20 * 1024, 'o');
  struct Case {
    const char* what;
    std::string framed;  // the body's headers and the body
  };
  const Case cases[] = {
      {"sent with its length", "Content-Length: 17408\r\n\r\n" + body},
      {"sent chunked", "Transfer-Encoding: chunked\r\n\r\n4400\r\n" + body + "\r\n0\r\n\r\n"},
  };
  int sent = 0;  // requests that reached the routes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient running(port_), first(port_), second(port_), other(port_);
    ASSERT_TRUE(running.connected() && first.connected() && second.connected() && other.connected());
    running.send("POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    first.send("POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framed);
    second.send("POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.framed);
    sent += 3;
    ASSERT_TRUE(dispatched_within(sent, 10s)) << "the calls never reached their place in line";
    other.send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20480\r\n\r\n" + other_body);
    ++sent;
    EXPECT_TRUE(other.readable_within(1s)) << "a body waited for room that whole bodies did not need";
    EXPECT_EQ(body_of(other.read_answer(10s)), "POST /echo [" + other_body + "]");
    for (RawClient* call : {&running, &first, &second}) {
      EXPECT_EQ(body_of(call->read_answer(10s)), "slow");
    }
  }
}

// Chunked bodies claim the most a body may hold while they arrive; the room
// each gives back once whole goes at once to a body that waits for it, and
// once their calls are answered the whole total is free again.
TEST_F(ServedHttp, RoomFreedAsChunkedBodiesBecomeWholeGoesToTheBodyThatWaits) {
  stop();
  HttpServerSettings settings = two_largest_bodies();
  settings.tool_threads = 2;
  settings.request_deadline = 5s;
  start(settings);
  const std::string piece(17 * 1024, 'c');
  RawClient first(port_), second(port_);
  ASSERT_TRUE(first.connected() && second.connected());
  for (RawClient* chunked : {&first, &second})
    chunked->send("POST /long HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n4400\r\n" + piece +
                  "\r\n");
  std::this_thread::sleep_for(300ms);
  const std::string body(20 * 1024, 'w');
  const std::string echo = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20480\r\n\r\n" + body;
  RawClient waiting(port_);
  ASSERT_TRUE(waiting.connected());
  waiting.send(echo);
  EXPECT_FALSE(waiting.readable_within(500ms)) << "a body was read while the chunked ones held the total";

  for (RawClient* chunked : {&first, &second}) chunked->send("0\r\n\r\n");
  EXPECT_TRUE(waiting.readable_within(1s)) << "the body waited for room that whole bodies gave back";
  EXPECT_EQ(body_of(waiting.read_answer(10s)), "POST /echo [" + body + "]");
  EXPECT_EQ(body_of(first.read_answer(10s)), "long");
  EXPECT_EQ(body_of(second.read_answer(10s)), "long");

  RawClient after(port_);
  ASSERT_TRUE(after.connected());
  after.send(echo);
  EXPECT_TRUE(after.readable_within(1s)) << "room was still held after every call was answered";
  EXPECT_EQ(body_of(after.read_answer(10s)), "POST /echo [" + body + "]");
}

// A request must arrive whole within its deadline from its first byte, however
// steadily its bytes come: past it the connection is closed unanswered.
TEST_F(ServedHttp, ARequestNotWholeWithinItsDeadlineIsClosedUnanswered) {
  stop();
  HttpServerSettings settings;
  settings.request_deadline = 1s;
  start(settings);
  struct Case {
    const char* what;
    std::string first;
    std::string each;  // sent every 100 ms after it
  } cases[] = {
      {"a head a line at a time", "POST /h HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-More: y\r\n"},
      {"a body a byte at a time", "POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient slow(port_);
    ASSERT_TRUE(slow.connected());
    slow.send(c.first);
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      for (int i = 0; i < 40 && !done; ++i) {
        std::this_thread::sleep_for(100ms);
        slow.send(c.each);
      }
    });
    const auto started = std::chrono::steady_clock::now();
    const bool closed = slow.closed_within(3s);
    done = true;
    trickle.join();
    EXPECT_TRUE(closed) << "still open, or answered";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  }
}

// Past the most connections, a newcomer takes the place of the connection
// that has waited longest for its request; one being served is left alone.
TEST_F(ServedHttp, ANewcomerPastTheMostConnectionsTakesThePlaceOfTheLongestWaiting) {
  stop();
  HttpServerSettings settings;
  settings.max_connections = 4;
  start(settings);
  RawClient served(port_);
  ASSERT_TRUE(served.connected());
  served.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("GET /s" + std::to_string(i) + " HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);
  }
  RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.connected());
  newcomer.send("GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(newcomer.read_answer()), "GET /new []");
  EXPECT_TRUE(slow[0]->closed_within(5s));
  EXPECT_EQ(body_of(served.read_answer()), "slow");
  slow[1]->send("Host: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(slow[1]->read_answer()), "GET /s1 []");
}

TEST_F(ServedHttp, AnAnswerWhoseHeaderHoldsALineBreakGoesOutAsABare500) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  client.send("GET /split HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer = client.read_answer();
  EXPECT_EQ(answer, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nKeep-Alive: timeout=5\r\n\r\n");
  // The connection goes on.
  client.send("GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(client.read_answer()), "GET /after []");
}

TEST_F(ServedHttp, AnExpectedContinueIsSentBeforeTheBodyIsRead) {
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  client.send("POST /e HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(client.read_answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("xyz");
  std::string answer = client.read_answer();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(body_of(answer), "POST /e [xyz]");
}

TEST_F(ServedHttp, AnAnswerLargerThanTheSocketTakesGoesOutWholeWhileOthersAreServed) {
  RawClient slow(port_, 4096);
  ASSERT_TRUE(slow.connected());
  slow.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the server is left with most of the answer unsent

  RawClient other(port_);
  ASSERT_TRUE(other.connected());
  other.send("GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(other.read_answer()), "GET /small []");

  std::string answer = slow.read_answer();
  EXPECT_EQ(body_of(answer), big_body());
}

TEST_F(ServedHttp, AConnectionIsClosedAfterTheIdleTimeOutButNotWhileItIsInUse) {
  stop();
  HttpServerSettings settings;
  settings.idle_timeout = 1500ms;
  start(settings);

  // Requests well inside the time-out keep the connection open past it.
  RawClient busy(port_);
  ASSERT_TRUE(busy.connected());
  for (int i = 0; i < 5; ++i) {
    busy.send("GET /n" + std::to_string(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string answer = busy.read_answer();
    EXPECT_NE(answer.find("Keep-Alive: timeout=1\r\n"), std::string::npos) << answer;
    EXPECT_EQ(body_of(answer), "GET /n" + std::to_string(i) + " []");
    std::this_thread::sleep_for(500ms);
  }
  // Left alone, it is closed; so is one that never sent anything.
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(busy.closed_within(10s));
  EXPECT_TRUE(silent.closed_within(10s));
}


// Calls wait for a tool thread up to a number, and with the calls running,
// hold their parsed requests to a total; past either a call is answered at
// once that the server is busy (the route's own answer, or a bare 503), and
// holds neither its connection nor its request meanwhile.
TEST_F(ServedHttp, CallsPastTheWaitingBoundsAreAnsweredBusyAtOnce) {
  stop();
  HttpServerSettings settings;
  settings.tool_threads = 1;
  settings.max_waiting_calls = 2;
  settings.max_parsed_bytes_held = 1024 * 1024;
  start(settings);
  auto call = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
  struct Case {
    const char* what;
    std::string target;
    std::string answer;  // the status line and the body; empty: the call goes on
  };
  const Case cases[] = {
      {"the running call", "/heavy?600000", ""},
      {"the first to wait", "/wait", ""},
      {"one holding more than is left", "/heavy?500000",
       "HTTP/1.1 503 Service Unavailable\r\n busy: the tool calls waiting and running hold too much (at most 1 MiB of "
       "parsed requests)"},
      {"the second to wait, holding what is left", "/heavy?400000", ""},
      {"one past the most that wait", "/wait",
       "HTTP/1.1 503 Service Unavailable\r\n busy: too many tool calls waiting (at most 2 wait for one of the 1 tool "
       "threads)"},
      {"one past the most, without an answer of its own", "/slow",
       "HTTP/1.1 503 Service Unavailable\r\n Service Unavailable: too many tool calls waiting (at most 2 wait for one "
       "of the 1 tool threads)"},
  };
  std::vector<std::unique_ptr<RawClient>> going;
  int sent = 0;  // requests that reached the routes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = std::make_unique<RawClient>(port_);
    ASSERT_TRUE(client->connected());
    client->send(call(c.target));
    if (c.answer.empty()) {
      // The call has its place before the next comes (the routes and the
      // places are worked out on one thread, in turn), and the running call
      // is on the tool thread before others line up behind it.
      ASSERT_TRUE(dispatched_within(++sent, 10s));
      if (going.empty()) {
        ASSERT_TRUE(started_within(1, 10s)) << "the tool thread never took the first call";
      }
      EXPECT_FALSE(client->readable_within(200ms)) << "answered before its call ran";
      going.push_back(std::move(client));
      continue;
    }
    ASSERT_TRUE(client->readable_within(1s)) << "a refused call was not answered at once";
    std::string answer = client->read_answer();
    EXPECT_EQ(answer.substr(0, answer.find("\r\n") + 2) + " " + body_of(answer), c.answer);
    // The connection goes on with the client's next request.
    client->send(call("/after"));
    EXPECT_EQ(body_of(client->read_answer()), "GET /after []");
    sent += 2;
  }
  for (auto& client : going) {
    ASSERT_TRUE(client->readable_within(10s));
    EXPECT_EQ(body_of(client->read_answer()), "done");
  }
  // With the calls done, their places and their share are free again.
  RawClient after(port_);
  ASSERT_TRUE(after.connected());
  after.send(call("/heavy?1048576"));
  ASSERT_TRUE(after.readable_within(10s));
  EXPECT_EQ(body_of(after.read_answer()), "done");
}

// A client that takes nothing of its answer, in either form, is cut off
// within the stall time-out of the answer's first bytes, and one that stops
// taking it within the stall time-out of the last it took: it sees the
// connection reset and the answer cut short.
TEST_F(ServedHttp, AnAnswerNobodyTakesIsClosedAfterTheStallTimeOut) {
  stop();
  HttpServerSettings settings;
  settings.answer_stall_timeout = 3s;
  start(settings);
  struct Case {
    std::string path;
    const char* what;
    int receive_buffer;          // 0: the system's default
    std::chrono::seconds reads;  // how long it takes 4 KiB every quarter of a second first
  };
  struct Seen {
    bool answered = false;
    bool cut_off = false;
    std::chrono::milliseconds after{0};  // from the last it took, or the answer's first bytes
    std::string got;                     // what it could still read after the reset
  };
  std::vector<Case> cases;
  for (std::string path : {"/huge", "/huge-stream"}) {
    cases.push_back({path, "takes nothing, a small buffer", 4096, 0s});
    cases.push_back({path, "takes nothing", 0, 0s});
    cases.push_back({path, "stops taking after a while", 0, 6s});
  }
  std::vector<Seen> seen(cases.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([this, &c = cases[i], &s = seen[i]] {
      RawClient stalled(port_, c.receive_buffer);
      stalled.send("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      // The event stream's head goes out before its answer is made: the
      // answer's first bytes are those past it.
      s.answered = stalled.connected() && stalled.holds_more_than_within(1024, 10s);
      if (!s.answered) return;
      auto last_taken = std::chrono::steady_clock::now();  // the answer's first bytes
      for (auto until = last_taken + c.reads; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(250ms);
        if (stalled.take_some(4096) > 0) last_taken = std::chrono::steady_clock::now();
      }
      s.cut_off = stalled.cut_off_within(10s);
      s.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_taken);
      s.got = stalled.read_at_least(kHuge, 1s);
    });
  }
  for (auto& client : clients) client.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path + ", " + cases[i].what);
    const Seen& s = seen[i];
    ASSERT_TRUE(s.answered);
    EXPECT_TRUE(s.cut_off) << "a client that takes nothing was never cut off";
    EXPECT_GE(s.after, 2500ms);
    EXPECT_LE(s.after, 4s) << "cut off " << s.after.count() << " ms after the last it took";
    EXPECT_EQ(s.got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_LT(s.got.size(), kHuge / 2) << "the answer was not cut short";
  }
}

// A client that keeps taking its answer, however slowly, gets it whole: here
// a little every twelfth of the stall time-out for four time-outs, then the
// rest at once, in either form, with the system's default receive buffer.
TEST_F(ServedHttp, ASteadySlowReaderGetsItsWholeAnswer) {
  stop();
  HttpServerSettings settings;
  settings.answer_stall_timeout = 3s;
  start(settings);
  struct Case {
    std::string path;
    size_t each;  // taken every quarter of a second
  };
  std::vector<Case> cases;
  for (std::string path : {"/huge", "/huge-stream"})
    for (size_t rate : {64 * 1024, 16 * 1024, 4 * 1024}) cases.push_back({path, rate / 4});
  std::vector<std::string> bodies(cases.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < cases.size(); ++i) {
    readers.emplace_back([this, &c = cases[i], &body = bodies[i]] {
      RawClient slow(port_);
      if (!slow.connected()) return;
      slow.send("GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      if (!slow.readable_within(10s)) return;
      for (auto until = std::chrono::steady_clock::now() + 12s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(250ms);
        slow.take_some(c.each);
      }
      // The whole answer, until nothing more comes.
      const std::string answer = slow.read_at_least(2 * kHuge, 2s);
      body = c.path == "/huge" ? body_of(answer) : answer;
    });
  }
  for (auto& reader : readers) reader.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path + " at " + std::to_string(cases[i].each * 4 / 1024) + " KiB/s");
    if (cases[i].path == "/huge") {
      EXPECT_TRUE(is_huge_answer(bodies[i]));
    } else {
      // The event stream's body is chunked: the whole answer ends with its last chunk.
      EXPECT_GT(bodies[i].size(), kHuge);
      EXPECT_TRUE(bodies[i].ends_with("\r\n0\r\n\r\n")) << bodies[i].size() << " bytes";
    }
  }
}

// Answers not yet taken by their clients are held to one total: the next
// answer that would pass it is made only once room is given back, here when
// the client that takes nothing is closed. Meanwhile other requests go on.
TEST_F(ServedHttp, AnswersWaitForRoomWhileOthersHoldTheTotal) {
  stop();
  HttpServerSettings settings;
  settings.answer_stall_timeout = 2s;
  settings.max_answer_bytes_held = 24 * 1024 * 1024;  // room for one answer of 16 MiB
  start(settings);
  const std::string call = "GET /huge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawClient stalled(port_, 4096);
  ASSERT_TRUE(stalled.connected());
  stalled.send(call);
  for (int i = 0; i < 100 && granted() < 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(granted(), 1u);

  RawClient next(port_);
  ASSERT_TRUE(next.connected());
  next.send(call);
  std::string next_answer;
  std::thread reader([&] { next_answer = next.read_answer(10s); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(granted(), 1u) << "a second answer was made while the first held the total";
  RawClient other(port_);
  ASSERT_TRUE(other.connected());
  other.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(body_of(other.read_answer()), "GET /health []");

  EXPECT_TRUE(stalled.closed_after_a_little_within(10s));
  reader.join();
  EXPECT_TRUE(is_huge_answer(body_of(next_answer)));
  EXPECT_EQ(granted(), 2u);
}

// Past the most connections, a connection whose client takes nothing of its
// answer counts as waiting too: a newcomer takes its place.
TEST_F(ServedHttp, AClientThatTakesNothingOfItsAnswerMakesRoomForANewcomer) {
  stop();
  HttpServerSettings settings;
  settings.max_connections = 2;
  settings.answer_stall_timeout = 60s;
  start(settings);
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port_, 4096));
    ASSERT_TRUE(stalled.back()->connected());
    stalled.back()->send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  std::this_thread::sleep_for(300ms);
  RawClient newcomer(port_);
  ASSERT_TRUE(newcomer.connected());
  newcomer.send("GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(newcomer.readable_within(5s)) << "the newcomer waited for a client that takes nothing";
  EXPECT_EQ(body_of(newcomer.read_answer()), "GET /new []");
  EXPECT_TRUE(stalled[0]->closed_after_a_little_within(5s));
}

}  // namespace
}  // namespace zav::mcp
