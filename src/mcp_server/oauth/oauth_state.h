#pragma once
// The OAuth front's memory for the life of the server: authorizations parked
// while the user signs in on the platform's page, codes waiting to be
// redeemed, and the redirect URIs that clients registered. Nothing of it is
// written to disk. Entries expire and every store is bounded; a store that is
// full refuses what is new and never pushes out what another client put in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
  // Parked authorizations and codes: how long each lives, and how many of
  // each are held at once.
  std::chrono::seconds lifetime{300};
  size_t max_entries = 100;
  // Registered redirect URIs: how many, and their bytes in all.
  size_t max_registered_uris = 1000;
  size_t max_registered_bytes = 256 * 1024;
};

// A table of entries that live `lifetime` from their insertion, at most
// `max_entries` of them; every operation holds its own lock for one step.
template <typename T>
class ExpiringTable {
 public:
  ExpiringTable(OAuthLimits limits, OAuthClock clock) : limits_(limits), clock_(std::move(clock)) {}

  // False when the table is full of live entries: one that a client may still
  // complete is never pushed out for another.
  bool insert(const std::string& key, T value) {
    std::lock_guard lock(mutex_);
    auto now = clock_();
    drop_expired(now);
    if (!entries_.contains(key) && entries_.size() >= limits_.max_entries) return false;
    entries_.insert_or_assign(key, Entry{std::move(value), now + limits_.lifetime});
    return true;
  }

  // Removes the entry and gives it, unless it is unknown, has expired or is
  // claimed.
  std::optional<T> take(const std::string& key) {
    std::lock_guard lock(mutex_);
    drop_expired(clock_());
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.claimed) return std::nullopt;
    T value = std::move(it->second.value);
    entries_.erase(it);
    return value;
  }

  // Gives the entry to work that may yet hand it back: meanwhile it keeps
  // its place and its expiry, and nobody else can take or claim it. nullopt
  // when it is unknown, has expired or is claimed already.
  std::optional<T> claim(const std::string& key) {
    std::lock_guard lock(mutex_);
    drop_expired(clock_());
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.claimed) return std::nullopt;
    it->second.claimed = true;
    return it->second.value;
  }
  // The claimed entry's work is done: it goes.
  void settle(const std::string& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }
  // The claimed entry's work did not happen: the entry is as it was, unless
  // its time ran out meanwhile.
  void give_back(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) it->second.claimed = false;
  }

  // Whether a live entry that nobody has claimed is held under `key`.
  bool holds(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it != entries_.end() && !it->second.claimed && it->second.expires > clock_();
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    T value;
    std::chrono::steady_clock::time_point expires;
    bool claimed = false;
  };
  using Map = std::map<std::string, Entry>;
  void drop_expired(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [now](const auto& item) { return item.second.expires <= now; });
  }
  OAuthLimits limits_;
  OAuthClock clock_;
  mutable std::mutex mutex_;
  Map entries_;
};

struct OAuthState {
  explicit OAuthState(std::string base, OAuthLimits limits = {},
                      OAuthClock clock = [] { return std::chrono::steady_clock::now(); })
      : base_url(std::move(base)), limits(limits), pending(limits, clock), codes(limits, clock) {}

  // Remembers the redirect URIs that a client registered, all of them or,
  // when they would pass the store's bound, none (false). Time and memory
  // grow with the list given, whatever the store holds.
  bool register_redirect_uris(const std::vector<std::string>& uris);
  bool redirect_uri_registered(std::string_view uri) const;

  // "http://" and the address the server binds, with no trailing slash; the
  // base of every URL the front advertises.
  const std::string base_url;
  const OAuthLimits limits;
  ExpiringTable<PendingAuthorization> pending;  // by session id
  ExpiringTable<IssuedCode> codes;              // by code

 private:
  mutable std::mutex registered_mutex_;
  // Ordered, so that no list of URIs can make a lookup slow.
  std::set<std::string, std::less<>> registered_;
  size_t registered_bytes_ = 0;
};

// "http://host:port", with an IPv6 host in brackets.
std::string oauth_base_url(const std::string& host, uint16_t port);

}  // namespace zav::mcp
