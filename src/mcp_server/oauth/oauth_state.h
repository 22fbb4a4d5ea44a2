#pragma once
// The OAuth front's memory for the life of the server: authorizations parked
// while the user signs in on the platform's page, codes waiting to be
// redeemed, and the redirect URIs that clients registered. Nothing of it is
// written to disk. Entries expire and each table is capped (the oldest entry
// makes room), so requests nobody completes cannot grow it without bound.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zav::mcp {

struct PendingAuthorization {
  std::string redirect_uri;
  std::string state;
  std::string code_challenge;
};

struct IssuedCode {
  std::string code_challenge;
};

using OAuthClock = std::function<std::chrono::steady_clock::time_point()>;

struct OAuthLimits {
  std::chrono::seconds lifetime{300};
  size_t max_entries = 100;
};

// A table of entries that live `lifetime` from their insertion, at most
// `max_entries` of them; every operation holds its own lock for one step.
template <typename T>
class ExpiringTable {
 public:
  ExpiringTable(OAuthLimits limits, OAuthClock clock) : limits_(limits), clock_(std::move(clock)) {}

  void insert(const std::string& key, T value) {
    std::lock_guard lock(mutex_);
    auto now = clock_();
    drop_expired(now);
    entries_.erase(key);
    while (!entries_.empty() && entries_.size() >= limits_.max_entries) entries_.erase(oldest());
    entries_.emplace(key, Entry{std::move(value), now + limits_.lifetime});
  }

  // Removes the entry and gives it, unless it is unknown or has expired.
  std::optional<T> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    drop_expired(clock_());
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    T value = std::move(it->second.value);
    entries_.erase(it);
    return value;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    T value;
    std::chrono::steady_clock::time_point expires;
  };
  using Map = std::map<std::string, Entry>;
  void drop_expired(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [now](const auto& item) { return item.second.expires <= now; });
  }
  typename Map::iterator oldest() {
    auto first = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.expires < first->second.expires) first = it;
    return first;
  }

  OAuthLimits limits_;
  OAuthClock clock_;
  mutable std::mutex mutex_;
  Map entries_;
};

struct OAuthState {
  explicit OAuthState(std::string base, OAuthLimits limits = {},
                      OAuthClock clock = [] { return std::chrono::steady_clock::now(); })
      : base_url(std::move(base)), pending(limits, clock), codes(limits, clock) {}

  // Remembers redirect URIs that a client registered (the newest kept when
  // there are too many).
  void register_redirect_uris(const std::vector<std::string>& uris);
  bool redirect_uri_registered(const std::string& uri) const;

  // "http://" and the address the server binds, with no trailing slash; the
  // base of every URL the front advertises.
  const std::string base_url;
  ExpiringTable<PendingAuthorization> pending;  // by session id
  ExpiringTable<IssuedCode> codes;              // by code

 private:
  mutable std::mutex registered_mutex_;
  std::vector<std::string> registered_;
};

// "http://host:port", with an IPv6 host in brackets.
std::string oauth_base_url(const std::string& host, uint16_t port);

}  // namespace zav::mcp
