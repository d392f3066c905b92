#pragma once
// Waiting in a task for work that must run on the main thread (dialogs, GIO
// launches) without blocking a thread of the asynchronous runtime: the work is
// posted to the main loop and hands its result back through a one-shot answer
// that resumes the task on its own executor.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/shell.h"

namespace quorvel::attachments {

// Runs `start(done)` on the main thread and waits until `done(value)` is called,
// from any thread. Answers nothing when the hand-over broke: every copy of
// `done` was dropped without a call (also when the main loop ends first).
template <class T>
boost::asio::awaitable<std::optional<T>> on_main(shell::App& app, std::function<void(std::function<void(T)>)> start) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto initiation = [&app, executor](auto handler, std::function<void(std::function<void(T)>)> start) {
    using Handler = decltype(handler);
    // Resumes the task once; later calls do nothing.
    struct Once {
      std::mutex mutex;
      std::optional<Handler> handler;
      asio::any_io_executor executor;
      void fire(std::optional<T> value) {
        std::optional<Handler> taken;
        {
          std::lock_guard lock(mutex);
          if (!handler) return;
          taken.emplace(std::move(*handler));
          handler.reset();
        }
        asio::post(executor, [h = std::move(*taken), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
      }
    };
    // Fires "nothing" when the last copy of `done` goes away unanswered.
    struct Guard {
      std::shared_ptr<Once> once;
      ~Guard() { once->fire(std::nullopt); }
    };
    auto once = std::make_shared<Once>();
    once->handler.emplace(std::move(handler));
    once->executor = executor;
    std::shared_ptr<Guard> guard(new Guard{once});
    std::function<void(T)> done = [guard](T value) { guard->once->fire(std::move(value)); };
    app.post_main([start = std::move(start), done = std::move(done)]() mutable {
      auto d = std::move(done);
      start(std::move(d));
    });
  };
  std::optional<T> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
          initiation, asio::use_awaitable, std::move(start));
  co_return result;
}

}  // namespace quorvel::attachments
