#include "support/loopback_http.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace zav::test {

void send_generated(httplib::Response& res, uint64_t bytes, bool announce) {
  auto filler = std::make_shared<std::string>(64 * 1024, 'x');
  auto sent = std::make_shared<uint64_t>(0);
  // A sized answer ends at its length; a chunked one must be ended by done().
  auto provide = [filler, sent, bytes, announce](httplib::DataSink& sink) {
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
    if (!answer.location.empty()) {
      res.set_redirect(answer.location);
      return;
    }
    if (answer.generated) return send_generated(res, *answer.generated, answer.announce);
    if (answer.declared_length > answer.body.size()) {
      auto body = std::make_shared<std::string>(answer.body);
      res.set_content_provider(answer.declared_length, "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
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

void LoopbackHttpServer::serve_generated(const std::string& path, uint64_t bytes, bool announce) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{200, "", 0, "", bytes, announce};
}

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

int LoopbackHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

}  // namespace zav::test
