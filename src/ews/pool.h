#pragma once
// The process-wide pool of kept Exchange connections: one map from
// connection key to a reference-counted slot, behind one plain mutex that is
// held only for the short map operations and is poisoned for good when an
// exception escapes while it is held. Each slot carries a first-come,
// first-served asynchronous lock, so the requests of one key run one after
// another (the connection-bound sign-in relies on that) while other keys run
// in parallel. Include only from .cpp files of the network layer.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/tls.h"

namespace quorvel::ews {

// First come, first served; waiters must run on strands (or single-threaded
// contexts), so a wake-up posted to a waiter cannot overtake its wait.
class AsyncLock {
 public:
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

// A kept connection: the TLS stream, the 8 KiB read buffer with what is left
// in it, and the tag "{host}:{port}:{pin}" of the request that opened it.
struct EwsConnection {
  std::unique_ptr<net::TlsStream> stream;
  std::string tag;
  std::array<char, 8192> buffer{};
  size_t start = 0, end = 0;  // unread bytes are buffer[start, end)
  bool ended = false;         // the stream has ended: no read is tried again
};

struct EwsConnectionSlot {
  AsyncLock lock;
  std::unique_ptr<EwsConnection> connection;  // guarded by `lock`
};

class EwsConnectionPool {
 public:
  static constexpr size_t kPruneAt = 65;

  // The slot of `key`, created when missing, after pruning at 65 or more
  // entries; null when the mutex is poisoned.
  std::shared_ptr<EwsConnectionSlot> take(const std::string& key);
  // Removes every entry whose key begins with `prefix` (byte-wise); does
  // nothing when the mutex is poisoned.
  void forget(const std::string& prefix);
  size_t size();
  bool contains(const std::string& key);

  // Runs `fn` under the pool's mutex; an exception escaping it poisons the
  // mutex and is passed on. False (without running `fn`) when poisoned.
  template <class F>
  bool locked(F&& fn) {
    std::lock_guard guard(mutex_);
    if (poisoned_) return false;
    try {
      fn();
    } catch (...) {
      poisoned_ = true;
      throw;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::shared_ptr<EwsConnectionSlot>> slots_;
};

// The one pool of the process, created on first use.
EwsConnectionPool& ews_connection_pool();

}  // namespace quorvel::ews
