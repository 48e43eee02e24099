/*
 * Starts the worker threads that run the io_context, and on shutdown stops them first, then the
 * lane, then the blocking pool.
 */
#include "core/runtime/runtime.hpp"

namespace vellomar {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : m_guard(asio::make_work_guard(m_io)), m_blocking(blocking_threads) {
  if (workers < 2) workers = 2;
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(m_io, std::move(task), [](std::exception_ptr) {});
}

void Runtime::shutdown() {
  if (m_stopped) return;
  m_stopped = true;
  m_guard.reset();
  m_io.stop();
  for (auto& t : m_workers) t.join();
  // The workers have ended by now, so no hand-over of results can run meanwhile.
  m_lane.shutdown();
  m_blocking.stop();
  m_blocking.join();
}

}  // namespace vellomar
