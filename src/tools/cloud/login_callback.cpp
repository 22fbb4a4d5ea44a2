// The callback listener of the browser sign-in, on Boost.Beast over Asio. The
// wait runs the listener's own event loop on the caller's thread until the
// tokens arrive or the time is up, so no thread and no open port outlive it.
#include "tools/cloud/login_callback.h"

#include "tools/cloud/curl_library.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <deque>
#include <functional>

#include "platform/crypto.h"

namespace zav::tools {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct LoginCallbackListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::string callback_path;  // "/callback/{random}"
  // Ctrl+C is how a user gives up the wait, and a closed terminal ends it
  // too: the page goes with the process. Declared first, so it is let go only
  // after the page has gone.
  std::optional<platform::RemovedOnSignal> companion_on_signal;
  std::optional<platform::PrivateTempFile> companion;
};

namespace {

constexpr const char* kReplyPage =
    "<!DOCTYPE html><html><head><title>zav</title></head><body><h2 style=\"font-family:sans-serif;margin:2rem\">"
    "Authenticated! You can close this tab.</h2></body></html>";
constexpr uint64_t kDefaultExpiresIn = 3600;
// A browser sends its request at once; a connection that says nothing is dropped.
constexpr std::chrono::seconds kRequestReadLimit{30};
constexpr size_t kRequestLimit = 8192;
// Connections open at once: past this many the oldest is closed, so that
// connections nobody completes cannot use up the process's descriptors (a
// failed accept ends the wait). A browser's request follows its connection
// at once, long before that many others could push it out.
constexpr size_t kMostConnections = 32;
// Random bytes in the callback path: any local program can reach the port,
// only the platform that was given the address knows the path.
constexpr size_t kCallbackSecretBytes = 16;

// "+" is a blank and "%XX" a byte; a "%" without two hexadecimal digits stays.
std::string decode_query_value(std::string_view raw) {
  std::string plus_as_blank;
  for (char c : raw) plus_as_blank += c == '+' ? std::string("%20") : std::string(1, c);
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      loaded_curl().easy_unescape(nullptr, plus_as_blank.data(), static_cast<int>(plus_as_blank.size()), &length), loaded_curl().free);
  if (!decoded) return std::string(raw);
  // Every byte keeps its value as a character: 128..255 become U+0080..U+00FF,
  // so a UTF-8 sequence is not reassembled.
  std::string text;
  for (unsigned char b : std::string_view(decoded.get(), static_cast<size_t>(length))) {
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

std::optional<uint64_t> parse_expires_in(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Reply {
  http::status status;
  std::string page;
};

// What the port answers to one request; the tokens when it is the callback.
Reply judge(const http::request<http::string_body>& request, const std::string& callback_path,
            std::optional<LoginPayload>& tokens) {
  std::string_view target = request.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (!platform::constant_time_equal(path, callback_path)) return {http::status::not_found, "not found"};
  if (request.method() != http::verb::get) return {http::status::method_not_allowed, "method not allowed"};
  tokens = tokens_from_callback_target(target);
  if (!tokens) return {http::status::bad_request, "could not parse auth tokens from browser callback"};
  return {http::status::ok, kReplyPage};
}

// One accepted connection: reads one request whole, answers it and closes.
class CallbackConnection : public std::enable_shared_from_this<CallbackConnection> {
 public:
  CallbackConnection(tcp::socket socket, std::string callback_path, std::function<void(LoginPayload)> on_tokens)
      : stream_(std::move(socket)), callback_path_(std::move(callback_path)), on_tokens_(std::move(on_tokens)) {
    parser_.header_limit(kRequestLimit);
    parser_.body_limit(kRequestLimit);
  }

  void start() {
    stream_.expires_after(kRequestReadLimit);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  bool open() const { return stream_.socket().is_open(); }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void on_read(beast::error_code ec) {
    if (ec) return close();  // nothing readable came: no answer
    Reply reply = judge(parser_.get(), callback_path_, tokens_);
    response_.result(reply.status);
    response_.set(http::field::content_type, reply.status == http::status::ok ? "text/html" : "text/plain");
    response_.keep_alive(false);
    response_.body() = std::move(reply.page);
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code, size_t) { self->on_written(); });
  }

  void on_written() {
    close();
    if (tokens_) on_tokens_(std::move(*tokens_));
  }

  beast::tcp_stream stream_;
  std::string callback_path_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
  std::optional<LoginPayload> tokens_;
  std::function<void(LoginPayload)> on_tokens_;
};

}  // namespace

LoginCallbackListener::LoginCallbackListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoginCallbackListener::LoginCallbackListener(LoginCallbackListener&&) noexcept = default;
LoginCallbackListener& LoginCallbackListener::operator=(LoginCallbackListener&&) noexcept = default;
LoginCallbackListener::~LoginCallbackListener() = default;

uint16_t LoginCallbackListener::port() const { return state_ ? state_->port : 0; }

std::string LoginCallbackListener::callback_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + (state_ ? state_->callback_path : "/callback");
}

void LoginCallbackListener::keep_until_closed(platform::PrivateTempFile file) {
  if (!state_) return;
  state_->companion = std::move(file);
  state_->companion_on_signal.emplace(state_->companion->path());
}

Result<LoginCallbackListener> bind_login_callback_listener() {
  auto state = std::make_unique<LoginCallbackListener::State>();
  auto secret = platform::random_hex(kCallbackSecretBytes);
  if (!secret)
    return Error(ErrorKind::unavailable, "the system random generator failed")
        .with_context("failed to bind local callback server");
  state->callback_path = "/callback/" + *secret;
  beast::error_code ec;
  tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  state->acceptor.open(loopback.protocol(), ec);
  if (!ec) state->acceptor.bind(loopback, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(ErrorKind::io, ec.message()).with_context("failed to bind local callback server");
  tcp::endpoint bound = state->acceptor.local_endpoint(ec);
  if (ec) return Error(ErrorKind::io, ec.message());
  state->port = bound.port();
  return LoginCallbackListener(std::move(state));
}

std::string url_encode(std::string_view text) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      loaded_curl().easy_escape(nullptr, text.data(), static_cast<int>(text.size())), loaded_curl().free);
  return escaped ? std::string(escaped.get()) : std::string();
}

std::string login_page_url(const std::string& frontend_url, const LoginCallbackListener& listener) {
  return frontend_url + "/login?cb=" + url_encode(listener.callback_url());
}

std::optional<LoginPayload> tokens_from_callback_target(std::string_view target) {
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::optional<std::string> access, refresh;
  uint64_t expires_in = kDefaultExpiresIn;
  std::string_view query = target.substr(mark + 1);
  while (true) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view key = piece.substr(0, eq);
      std::string_view raw = piece.substr(eq + 1);
      if (key == "access_token") access = decode_query_value(raw);
      if (key == "refresh_token") refresh = decode_query_value(raw);
      // Read as sent: "+60" is a sign here, not an encoded blank.
      if (key == "expires_in") expires_in = parse_expires_in(raw).value_or(kDefaultExpiresIn);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!access || !refresh) return std::nullopt;
  return LoginPayload{*access, *refresh, expires_in};
}

Result<LoginPayload> wait_for_login_callback(LoginCallbackListener listener, std::chrono::seconds wait) {
  // Owned here: the loop, the port and every connection end with this call.
  std::unique_ptr<LoginCallbackListener::State> state = std::move(listener.state_);
  std::optional<LoginPayload> tokens;
  std::optional<Error> accept_error;
  auto on_tokens = [&](LoginPayload got) {
    if (!tokens) tokens = std::move(got);
    state->io.stop();
  };
  std::deque<std::weak_ptr<CallbackConnection>> connections;  // oldest first
  auto make_room = [&] {
    std::erase_if(connections, [](const auto& weak) {
      auto connection = weak.lock();
      return !connection || !connection->open();
    });
    if (connections.size() < kMostConnections) return;
    if (auto oldest = connections.front().lock()) oldest->close();
    connections.pop_front();
  };
  std::function<void()> accept_next = [&] {
    state->acceptor.async_accept([&](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        accept_error = Error(ErrorKind::io, ec.message()).with_context("accept failed");
        state->io.stop();
        return;
      }
      make_room();
      auto connection = std::make_shared<CallbackConnection>(std::move(socket), state->callback_path, on_tokens);
      connections.push_back(connection);
      connection->start();
      accept_next();
    });
  };
  accept_next();
  if (wait.count() > 0) state->io.run_for(wait);
  state.reset();  // drops the handlers still pending without running them
  if (tokens) return std::move(*tokens);
  if (accept_error) return std::move(*accept_error);
  return Error(ErrorKind::timed_out, "login timed out — no browser callback received");
}

}  // namespace zav::tools
