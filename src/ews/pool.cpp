// The Exchange connection pool (see pool.h). A waiter of the slot lock parks
// on a timer of its own that never expires by itself; the holder that
// unlocks hands the lock over by moving that timer's expiry into the past on
// the waiter's executor, which also wakes a waiter whose wait has not
// started yet.
#include "ews/pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::ews {
namespace asio = boost::asio;

asio::awaitable<void> AsyncLock::lock() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<asio::steady_timer> ticket;
  {
    std::lock_guard guard(mutex_);
    if (!held_) {
      held_ = true;
    } else {
      ticket = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
      waiters_.push_back(ticket);
    }
  }
  if (!ticket) co_return;
  // Handed over when the expiry moves into the past; a cancelled wait
  // (the expiry change cancels a pending wait) means the same.
  for (;;) {
    boost::system::error_code ec;
    co_await ticket->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ticket->expiry() != asio::steady_timer::time_point::max()) co_return;
  }
}

void AsyncLock::unlock() {
  std::shared_ptr<asio::steady_timer> next;
  {
    std::lock_guard guard(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = waiters_.front();
    waiters_.pop_front();
  }
  asio::post(next->get_executor(), [next] { next->expires_at(asio::steady_timer::time_point::min()); });
}

std::shared_ptr<EwsConnectionSlot> EwsConnectionPool::take(const std::string& key) {
  std::shared_ptr<EwsConnectionSlot> slot;
  bool ok = locked([&] {
    if (slots_.size() >= kPruneAt) {
      // Only the pool's own reference left: nobody uses the slot.
      for (auto it = slots_.begin(); it != slots_.end();)
        it = it->second.use_count() == 1 ? slots_.erase(it) : std::next(it);
    }
    auto& entry = slots_[key];
    if (!entry) entry = std::make_shared<EwsConnectionSlot>();
    slot = entry;
  });
  return ok ? slot : nullptr;
}

void EwsConnectionPool::forget(const std::string& prefix) {
  locked([&] {
    for (auto it = slots_.lower_bound(prefix); it != slots_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
      it = slots_.erase(it);
  });
}

size_t EwsConnectionPool::size() {
  size_t n = 0;
  locked([&] { n = slots_.size(); });
  return n;
}

bool EwsConnectionPool::contains(const std::string& key) {
  bool found = false;
  locked([&] { found = slots_.count(key) > 0; });
  return found;
}

EwsConnectionPool& ews_connection_pool() {
  static EwsConnectionPool* const pool = new EwsConnectionPool();
  return *pool;
}

}  // namespace quorvel::ews
