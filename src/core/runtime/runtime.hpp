#pragma once
// The async run time: one io_context run by worker threads (task commands and the hook service
// are coroutines on it), one pool for blocking work (file walks, child processes) and a lane for
// the hook service's short file reads. A task hands blocking work over with run_blocking (or
// run_on_lane) and awaits it, so no worker ever blocks on a child or a file.
// Results reach the main thread through the shell's post_to_main, never from here.
#include <boost/asio/append.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/runtime/lane.hpp"

namespace vellomar {

namespace asio = boost::asio;

class Runtime {
 public:
  static constexpr unsigned kDefaultWorkers = 2;
  static constexpr unsigned kDefaultBlockingThreads = 8;

  explicit Runtime(unsigned workers = kDefaultWorkers, unsigned blocking_threads = kDefaultBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return m_io; }
  asio::thread_pool& blocking_pool() { return m_blocking; }
  Lane& lane() { return m_lane; }

  // Starts a task on the worker threads and drops its handle. An exception that escapes the
  // task is swallowed here: tasks report their own failures.
  void spawn(asio::awaitable<void> task);

  // Stops the workers, the lane and the pool and waits for them; safe to call twice.
  void shutdown();

 private:
  asio::io_context m_io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
  asio::thread_pool m_blocking;
  Lane m_lane{m_io, m_blocking};
  std::vector<std::thread> m_workers;
  bool m_stopped = false;
};

namespace runtime_detail {
template <class R, class F>
asio::awaitable<R> blocking_job(F work) {
  co_return work();
}

// The lane's job for run_on_lane: runs the work and keeps its result, or what it threw, for the
// awaiting task, which gets it on its own executor.
template <class F, class Handler>
class LaneJob final : public Lane::Job {
 public:
  LaneJob(F work, Handler handler) : m_work(std::move(work)), m_handler(std::move(handler)) {}

  void run() override {
    try {
      m_result = m_work();
    } catch (...) {
      m_error = std::current_exception();
    }
  }
  void finish() override { asio::dispatch(asio::append(std::move(m_handler), m_error, std::move(m_result))); }

 private:
  F m_work;
  Handler m_handler;
  std::invoke_result_t<F&> m_result{};
  std::exception_ptr m_error;
};

struct LaneStart {
  Lane* lane;
  template <class Handler, class F>
  void operator()(Handler handler, F work) const {
    lane->post(std::make_unique<LaneJob<F, Handler>>(std::move(work), std::move(handler)));
  }
};
}  // namespace runtime_detail

// Runs `work` on the blocking pool and resumes the awaiting task with its result. An exception
// thrown by the work is raised again in the task.
//
// g++ 12 miscompiles a lambda with captures (or another aggregate holding a std::string or the
// like) that is built inside a co_await expression: it is destroyed twice. Name the work first,
//   auto work = [path] { return read(path); };
//   auto result = co_await run_blocking(app.runtime, std::move(work));
// A lambda without captures, or with references only, is safe inline. For the same reason the
// job below is a coroutine function, not a capturing lambda.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& rt, F work) {
  using R = std::invoke_result_t<F>;
  auto job = runtime_detail::blocking_job<R>(std::move(work));
  co_return co_await asio::co_spawn(rt.blocking_pool().get_executor(), std::move(job), asio::use_awaitable);
}

// Runs `work` on the run time's lane (see lane.hpp) and resumes the awaiting task with its
// result, as run_blocking does; for short file work that comes often. The result must be default
// constructible. Name the work first, as for run_blocking.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_on_lane(Runtime& rt, F work) {
  using R = std::invoke_result_t<F>;
  runtime_detail::LaneStart start{&rt.lane()};
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
      start, asio::use_awaitable, std::move(work));
}

}  // namespace vellomar
