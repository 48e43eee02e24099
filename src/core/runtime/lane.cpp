#include "core/runtime/lane.hpp"

#include <sched.h>

#include <boost/asio/post.hpp>
#include <optional>
#include <utility>

namespace vellomar {

namespace {

// How long the thread keeps looking for the next job after one before it sleeps: about the gap
// between two hook calls on a busy service, and short enough that a look that finds nothing
// costs little.
constexpr auto kSpin = std::chrono::microseconds(20);
// Looks between two yields of the processor, which let a network thread on the same core run.
constexpr int kLooksPerYield = 4;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

thread_local Lane::Round* t_round = nullptr;

// Runs the job with `round` as this thread's current one.
void run_in(Lane::Round& round, Lane::Job& job) {
  struct Current {
    explicit Current(Lane::Round& r) { t_round = &r; }
    ~Current() { t_round = nullptr; }
  } current(round);
  job.run();
}

}  // namespace

Lane::Round* Lane::Round::current() { return t_round; }

Lane::Lane(boost::asio::io_context& io, boost::asio::thread_pool& overflow, std::chrono::milliseconds stall)
    : m_io(io), m_overflow(overflow), m_stall(stall) {
  m_worker = std::thread([this] { work(); });
  m_watcher = std::thread([this] { watch(); });
}

Lane::~Lane() { shutdown(); }

void Lane::post(std::unique_ptr<Job> job) {
  std::unique_lock lock(m_lock);
  if (m_stopped) return;
  if (stalled(now_ns())) {
    lock.unlock();
    overflow(std::move(job));
    return;
  }
  const bool behind = m_job_started != 0 || !m_queue.empty();
  m_queue.push_back(std::move(job));
  m_waiting.store(m_queue.size(), std::memory_order_release);
  ++m_posted;
  const bool wake_worker = std::exchange(m_sleeping, false);
  // The watcher matters only to a job that waits behind another.
  const bool wake_watcher = behind && std::exchange(m_watch_sleeping, false);
  lock.unlock();
  if (wake_worker) m_work_wake.notify_one();
  if (wake_watcher) m_watch_wake.notify_one();
}

void Lane::shutdown() {
  std::deque<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard lock(m_lock);
    m_stopped = true;
    dropped.swap(m_queue);
    m_waiting.store(0, std::memory_order_relaxed);
  }
  m_work_wake.notify_all();
  m_watch_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  if (m_watcher.joinable()) m_watcher.join();
  std::vector<std::unique_ptr<Job>> done;
  std::lock_guard lock(m_done_lock);
  done.swap(m_done);
}

void Lane::work() {
  std::unique_lock lock(m_lock);
  bool after_job = false;
  std::optional<Round> round;
  for (;;) {
    // Only right after a job: once the thread has slept it spins no more until it has worked.
    if (after_job && m_queue.empty() && !m_stopped) {
      lock.unlock();
      spin_for_job();
      lock.lock();
    }
    if (m_queue.empty() && !m_stopped) {
      m_sleeping = true;
      m_work_wake.wait(lock, [this] { return !m_queue.empty() || m_stopped; });
      m_sleeping = false;
    }
    if (m_stopped) return;
    // A round is this job and the ones waiting with it.
    const bool new_round = m_round_left.load(std::memory_order_relaxed) == 0;
    if (new_round) m_round_left.store(m_queue.size(), std::memory_order_relaxed);
    m_round_left.fetch_sub(1, std::memory_order_relaxed);
    std::unique_ptr<Job> job = std::move(m_queue.front());
    m_queue.pop_front();
    m_waiting.store(m_queue.size(), std::memory_order_relaxed);
    m_job_started = now_ns();
    lock.unlock();
    if (new_round) round.emplace();
    run_in(*round, *job);
    if (m_round_left.load(std::memory_order_relaxed) == 0) round.reset();
    finished(std::move(job));
    lock.lock();
    m_job_started = 0;
    after_job = true;
  }
}

bool Lane::spin_for_job() {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < kLooksPerYield; ++i) {
      if (m_waiting.load(std::memory_order_acquire) != 0) return true;
      cpu_relax();
    }
    ::sched_yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// While jobs wait behind a running one, looks twice per stall whether the running one has
// stalled, and if so hands what waits to the pool. Sleeps once a look finds nothing waiting and
// nothing posted since the last look.
void Lane::watch() {
  std::unique_lock lock(m_lock);
  std::uint64_t seen = m_posted;
  for (;;) {
    if (m_stopped) return;
    if (m_queue.empty() && m_posted == seen) {
      m_watch_sleeping = true;
      m_watch_wake.wait(lock, [this] { return !m_watch_sleeping || m_stopped; });
      if (m_stopped) return;
    }
    seen = m_posted;
    m_watch_wake.wait_for(lock, m_stall / 2, [this] { return m_stopped; });
    if (m_stopped) return;
    if (m_queue.empty() || !stalled(now_ns())) continue;
    std::deque<std::unique_ptr<Job>> moved;
    moved.swap(m_queue);
    m_waiting.store(0, std::memory_order_relaxed);
    m_round_left.store(0, std::memory_order_relaxed);
    lock.unlock();
    for (auto& job : moved) overflow(std::move(job));
    lock.lock();
  }
}

bool Lane::stalled(std::int64_t now) const {
  return m_job_started != 0 && now - m_job_started > std::chrono::nanoseconds(m_stall).count();
}

void Lane::overflow(std::unique_ptr<Job> job) {
  boost::asio::post(m_overflow, [this, job = std::move(job)]() mutable {
    {
      Round alone;
      run_in(alone, *job);
    }
    finished(std::move(job));
  });
}

void Lane::finished(std::unique_ptr<Job> job) {
  {
    std::lock_guard lock(m_done_lock);
    m_done.push_back(std::move(job));
    if (std::exchange(m_hand_over_posted, true)) return;
  }
  boost::asio::post(m_io, [this] { hand_over(); });
}

// On a network thread: each result goes to its task's executor by dispatch, so a task whose
// strand is free resumes here and now, without another post.
void Lane::hand_over() {
  std::vector<std::unique_ptr<Job>> done;
  {
    std::lock_guard lock(m_done_lock);
    done.swap(m_done);
    m_hand_over_posted = false;
  }
  for (auto& job : done) job->finish();
}

}  // namespace vellomar
