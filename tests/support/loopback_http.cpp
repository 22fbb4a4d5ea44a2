/*
 * Implements LoopbackHttpServer and OneRequestListener. The server has one catch-all GET handler
 * that counts hits and looks up the scripted Answer for the path under the mutex. It then replies
 * with a 404, a redirect, generated bytes, a body cut short, or the full body. The constructor
 * binds the socket, starts the listening thread and waits for it to run; the destructor stops the
 * server and joins the thread. OneRequestListener accepts a single connection on its
 * LoopbackSocket, reads the request head and body, writes a fixed raw answer and closes. head()
 * joins the thread before returning what was read.
 */
#include "support/loopback_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace zav::test {

// Produces `bytes` bytes of 'x' in pieces of at most 64 KiB. The state lives in shared pointers so
// that it survives across provider calls. For example, 100000 bytes go out as 65536 then 34464;
// the chunked form then calls done().
void send_generated(httplib::Response& res, uint64_t bytes, bool announce) {
  auto filler = std::make_shared<std::string>(64 * 1024, 'x');
  auto sent = std::make_shared<uint64_t>(0);
  // A sized answer ends at its length; a chunked one must be ended by done().
  auto provide = [filler, sent, bytes, announce](httplib::DataSink& sink) {
    // sent never exceeds bytes, so this subtraction cannot wrap.
    uint64_t n = std::min<uint64_t>(filler->size(), bytes - *sent);
    if (n > 0 && !sink.write(filler->data(), static_cast<size_t>(n))) return false;  // the client went away
    *sent += n;
    if (*sent == bytes && !announce) sink.done();
    return true;
  };
  if (announce)
    res.set_content_provider(static_cast<size_t>(bytes), "application/octet-stream",
                             [provide](size_t, size_t, httplib::DataSink& sink) { return provide(sink); });
  else
    res.set_chunked_content_provider("application/octet-stream",
                                     [provide](size_t, httplib::DataSink& sink) { return provide(sink); });
}

LoopbackHttpServer::LoopbackHttpServer() {
  // The hit is counted before the lookup, so requests to unknown paths are counted too. The Answer
  // is copied under the lock, so the reply is built without holding the mutex and a concurrent
  // serve() cannot change it mid-reply.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    bool known = false;
    {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      if (auto it = answers_.find(req.path); it != answers_.end()) {
        answer = it->second;
        known = true;
      }
    }
    if (!known) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = answer.status;
    // A location takes precedence over any body.
    if (!answer.location.empty()) {
      res.set_redirect(answer.location);
      return;
    }
    if (answer.generated) return send_generated(res, *answer.generated, answer.announce);
    if (answer.declared_length > answer.body.size()) {
      auto body = std::make_shared<std::string>(answer.body);
      res.set_content_provider(answer.declared_length, "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call writes the whole body from its offset. The next
                                 // call, at offset >= body size, returns false. For example, body
                                 // "abc" with a declared length of 10 sends 3 bytes and then
                                 // stops.
                                 if (offset < body->size()) {
                                   sink.write(body->data() + offset, body->size() - offset);
                                   return true;
                                 }
                                 return false;  // the rest never comes: the connection is dropped
                               });
      return;
    }
    res.set_content(answer.body, "application/octet-stream");
  });
  // The kernel picks the port; a value of zero or less means the bind failed.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("could not bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Stopping before the accept loop runs would leave it running: wait for it.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackHttpServer::serve(const std::string& path, std::string body, int status) {
  std::lock_guard lock(mutex_);
  // declared_length is 0, so this answer is never treated as cut short.
  answers_[path] = Answer{status, std::move(body), 0, "", std::nullopt, false};
}

void LoopbackHttpServer::serve_truncated(const std::string& path, std::string body, size_t declared_length) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{200, std::move(body), declared_length, "", std::nullopt, false};
}

void LoopbackHttpServer::redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{302, "", 0, location, std::nullopt, false};
}

void LoopbackHttpServer::serve_generated(const std::string& path, uint64_t bytes, bool announce, int status) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{status, "", 0, "", bytes, announce};
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Gives 0 for a path never requested. The mutex is mutable so this const reader can lock it.
int LoopbackHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

namespace {

// Each wait for a connection or for data lasts up to 60 s, and the request head is capped at 64
// KiB.
constexpr int kWaitMs = 60000;
constexpr size_t kHeadLimit = 64 * 1024;

// Reads what is there within the wait; 0 at the end, the wait or an error.
size_t read_some(int fd, char* buffer, size_t size) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, kWaitMs) != 1) return 0;
  ssize_t got = ::read(fd, buffer, size);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// The head is lowercased so the header name matches in any case. Requiring the preceding CRLF
// stops a match inside the request line. Skipping 17 characters passes "\r\ncontent-length:", and
// stoul skips the spaces that follow. With no such header the result is 0.
size_t content_length(std::string head) {
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = head.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

OneRequestListener::OneRequestListener(std::string answer) {
  // socket_ is already bound by its own constructor; the backlog is 1.
  if (::listen(socket_.fd, 1) != 0) throw std::runtime_error("could not listen on a loopback port");
  thread_ = std::thread([this, answer = std::move(answer)] { serve_one(answer); });
}

// Destruction waits for serve_one, which can take up to 60 s if no client connects.
OneRequestListener::~OneRequestListener() {
  if (thread_.joinable()) thread_.join();
}

std::string OneRequestListener::base_url() const { return "http://127.0.0.1:" + std::to_string(socket_.port); }

// The join ensures head_ is fully written before it is read. It stays empty if no request came or
// its head never completed.
std::string OneRequestListener::head() {
  if (thread_.joinable()) thread_.join();
  return head_;
}

void OneRequestListener::serve_one(const std::string& answer) {
  pollfd waiting{socket_.fd, POLLIN, 0};
  if (::poll(&waiting, 1, kWaitMs) != 1) return;
  int fd = ::accept4(socket_.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string received;
  char buffer[4096];
  size_t end;
  // end stays npos if the 64 KiB cap or a failed read ends the loop; in that case nothing is
  // answered.
  while ((end = received.find("\r\n\r\n")) == std::string::npos && received.size() < kHeadLimit) {
    size_t got = read_some(fd, buffer, sizeof buffer);
    if (got == 0) break;
    received.append(buffer, got);
  }
  if (end != std::string::npos) {
    // head_ keeps the CRLF of the last header line but not the blank line.
    head_ = received.substr(0, end + 2);
    // The body is read too: closing with unread bytes would reset the connection.
    size_t body = received.size() - end - 4;
    for (size_t wanted = content_length(head_); body < wanted;) {
      size_t got = read_some(fd, buffer, sizeof buffer);
      if (got == 0) break;
      body += got;
    }
    (void)::write(fd, answer.data(), answer.size());
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace zav::test
