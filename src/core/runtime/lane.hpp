#pragma once
// A lane: one thread for short blocking jobs that come often (the hook service's file reads),
// beside the blocking pool. Handing a job to an idle pool thread wakes it, a futex call each way
// that costs more than a hook's own work on a busy machine; the lane's thread instead looks for
// the next job for a few tens of microseconds after each one before it sleeps, and a poster
// signals it only when it sleeps, so under load jobs pass without a wake-up. Idle, it sleeps and
// costs nothing. The results go back the same way: the finished jobs are collected and one
// handler on the io_context hands over all that have gathered, each on its awaiting task's
// executor, rather than a post (and a wake-up of a network thread) for each.
//
// A job that takes long (a read stuck on a hung network mount) must not hold up the ones behind
// it: once the running job has taken longer than a stall, new jobs and those already waiting go
// to the blocking pool instead. A watcher thread looks at the lane while jobs wait behind a
// running one and sleeps otherwise.
//
// The jobs that wait together when the lane takes the first of them make a round, and may share
// what they read (Round::shared): such a read is made after every job of the round was posted,
// so each gets what a read of its own would have given it, and under load one read serves many
// jobs rather than one each. A round's values go when its last job is done; a job posted after
// the round began is in a later one. A job sent to the blocking pool is a round of its own.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <vector>

namespace vellomar {

class Lane {
 public:
  struct Job {
    virtual ~Job() = default;
    // The work, on the lane's thread or the pool.
    virtual void run() = 0;
    // Hands the result over, on one of the io_context's threads.
    virtual void finish() = 0;
  };

  // What the jobs of one round share, each value under a key of the caller's choosing.
  class Round {
   public:
    // The value of type T under `key`, made by `make` for the first job of the round that asks.
    template <class T, class Make>
    T& shared(std::string_view key, Make&& make);

    // The round of the job running on this thread; none outside the lane's jobs.
    static Round* current();

   private:
    struct Value {
      std::string key;
      const std::type_info* type;
      std::shared_ptr<void> value;
    };
    std::vector<Value> m_values;
  };

  // How long the running job may take before the lane counts as stalled.
  static constexpr std::chrono::milliseconds kStall{10};

  Lane(boost::asio::io_context& io, boost::asio::thread_pool& overflow, std::chrono::milliseconds stall = kStall);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Runs the job on the lane's thread, or on the overflow pool while the lane is stalled. Safe
  // from any thread. After shutdown the job is dropped.
  void post(std::unique_ptr<Job> job);

  // Stops both threads and drops the jobs still waiting; safe to call twice.
  void shutdown();

 private:
  void work();
  void watch();
  bool spin_for_job();
  bool stalled(std::int64_t now) const;  // under m_lock
  void overflow(std::unique_ptr<Job> job);
  void finished(std::unique_ptr<Job> job);
  void hand_over();

  boost::asio::io_context& m_io;
  boost::asio::thread_pool& m_overflow;
  const std::chrono::milliseconds m_stall;
  std::mutex m_lock;
  std::condition_variable m_work_wake;
  std::condition_variable m_watch_wake;
  std::deque<std::unique_ptr<Job>> m_queue;
  std::atomic<std::size_t> m_waiting{0};  // m_queue's size, for the thread's spin
  std::int64_t m_job_started = 0;         // steady-clock ns of the running job's start; 0: none
  // Jobs of the running round still to be taken; the watcher sets it to 0 when it moves the
  // waiting jobs away. Read by the thread without the lock once a job is done.
  std::atomic<std::size_t> m_round_left{0};
  bool m_sleeping = false;
  std::uint64_t m_posted = 0;  // jobs posted so far, for the watcher
  bool m_watch_sleeping = false;
  bool m_stopped = false;
  std::mutex m_done_lock;
  std::vector<std::unique_ptr<Job>> m_done;  // finished, to be handed over
  bool m_hand_over_posted = false;
  std::thread m_worker;
  std::thread m_watcher;
};

template <class T, class Make>
T& Lane::Round::shared(std::string_view key, Make&& make) {
  for (Value& v : m_values) {
    if (*v.type == typeid(T) && v.key == key) return *static_cast<T*>(v.value.get());
  }
  auto value = std::make_shared<T>(make());
  T& out = *value;
  m_values.push_back({std::string(key), &typeid(T), std::move(value)});
  return out;
}

}  // namespace vellomar
