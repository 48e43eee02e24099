// The lane's rounds: jobs that wait together share what they read, and nothing read in one round
// reaches a job posted after it began, on the lane and on the pool it hands stalled work to.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/runtime/lane.hpp"

namespace vellomar {
namespace {

using namespace std::chrono_literals;

class Rounds : public ::testing::Test {
 protected:
  // What a job saw under the shared key; the value counts the reads made so far.
  using Seen = std::shared_ptr<int>;

  struct TestJob final : Lane::Job {
    std::function<void()> body;
    Rounds* test = nullptr;
    void run() override { body(); }
    void finish() override { test->done(); }
  };

  void TearDown() override {
    lane.reset();
    guard.reset();
    io_thread.join();
    pool.join();
  }

  void start(std::chrono::milliseconds stall) { lane = std::make_unique<Lane>(io, pool, stall); }

  // A job that reads the round's shared value into `into`, after `first` has run.
  void post(Seen& into, std::function<void()> first = {}) {
    auto job = std::make_unique<TestJob>();
    job->test = this;
    job->body = [this, &into, first] {
      if (first) first();
      Lane::Round* round = Lane::Round::current();
      ASSERT_NE(round, nullptr);
      into = round->shared<Seen>("value", [this] { return std::make_shared<int>(++reads); });
      std::lock_guard lock(m_lock);
      kept.push_back(into);
    };
    {
      std::lock_guard lock(m_lock);
      ++posted;
    }
    lane->post(std::move(job));
  }

  void done() {
    std::lock_guard lock(m_lock);
    ++finished;
    m_changed.notify_all();
  }
  void set(bool& flag) {
    std::lock_guard lock(m_lock);
    flag = true;
    m_changed.notify_all();
  }
  bool wait_for(const std::function<bool()>& ready) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, 10s, ready);
  }
  bool all_finished() {
    return wait_for([this] { return finished == posted; });
  }

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::thread io_thread{[this] { io.run(); }};
  boost::asio::thread_pool pool{2};
  std::unique_ptr<Lane> lane;
  std::atomic<int> reads{0};
  std::vector<std::weak_ptr<int>> kept;
  int posted = 0, finished = 0;
  bool first_running = false, go_on = false;
  std::mutex m_lock;
  std::condition_variable m_changed;
};

TEST_F(Rounds, JobsWaitingTogetherShareAReadAndALaterJobMakesItsOwn) {
  start(1h);
  Seen first, a, b, later;
  // The first job runs alone and holds the lane until the next two wait behind it.
  post(first, [this] {
    set(first_running);
    wait_for([this] { return go_on; });
  });
  ASSERT_TRUE(wait_for([this] { return first_running; }));
  // The second posts a job of its own while it runs: that one came after its round began.
  post(a, [this, &later] { post(later); });
  post(b);
  set(go_on);
  ASSERT_TRUE(all_finished());

  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*a, 2);
  EXPECT_EQ(a, b) << "the two that waited together read once";
  EXPECT_EQ(*later, 3);
  EXPECT_EQ(reads.load(), 3);
  EXPECT_EQ(Lane::Round::current(), nullptr);
  // Nothing a round read outlives it.
  first.reset(), a.reset(), b.reset(), later.reset();
  for (const auto& value : kept) EXPECT_TRUE(value.expired());
}

TEST_F(Rounds, JobsHandedToThePoolBehindAStalledJobReadEachForItself) {
  start(20ms);
  Seen first, a, b;
  bool both_done = false;
  post(first, [this, &both_done] {
    set(first_running);
    // Stalled: the two behind it go to the pool and finish while this one still waits.
    wait_for([&both_done] { return both_done; });
  });
  ASSERT_TRUE(wait_for([this] { return first_running; }));
  post(a);
  post(b);
  ASSERT_TRUE(wait_for([this] { return finished == 2; })) << "the jobs behind the stalled one were not moved";
  set(both_done);
  ASSERT_TRUE(all_finished());

  ASSERT_TRUE(first && a && b);
  EXPECT_NE(a, b);
  EXPECT_NE(first, a);
  EXPECT_NE(first, b);
  EXPECT_EQ(reads.load(), 3);
}

}  // namespace
}  // namespace vellomar
