#pragma once
// Awaiting main-thread work from a task: on_main posts `start` to the main thread and resumes
// the task with the value that `start` hands to its `done` callback (which may be called later,
// from the main thread, as a dialog's answer is). `done` takes effect once.
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>

#include "core/context/app.hpp"

namespace vellomar {

// Not a coroutine itself, so that its lambda is not built inside a co_await expression (see
// run_blocking).
template <class R, class Start>
asio::awaitable<R> on_main(App& app, Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [&app, start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto fired = std::make_shared<std::atomic<bool>>(false);
        app.shell.post_to_main([shared, fired, start = std::move(start)]() mutable {
          start(std::function<void(R)>([shared, fired](R value) {
            if (fired->exchange(true)) return;
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared, value = std::move(value)]() mutable { std::move (*shared)(std::move(value)); });
          }));
        });
      },
      asio::use_awaitable);
}

}  // namespace vellomar
