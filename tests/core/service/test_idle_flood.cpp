// A flood of idle connections while the connection tasks run far behind the accept loop, or while
// a client is slow to write after its connect: the tasks are held back at their start on purpose,
// so that every run meets what a busy machine meets only now and then. A request that comes in the
// middle of the flood is answered all the same, and the service holds no more connections than its
// cap meanwhile.
#include <gtest/gtest.h>

#include <memory>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

// The service's cap on open connections.
constexpr std::size_t kCap = 256;

// Lets the connection tasks go however the case ends.
struct Hold {
  Hold() { testing_seams::hold_service_connections(true); }
  ~Hold() { release(); }
  void release() { testing_seams::hold_service_connections(false); }
};

std::string health_request() { return request_bytes("GET", "/v1/health", {{"Authorization", bearer()}}); }

// While it lives, a connection that waits for a request keeps its place, and stays open, for
// longer than the case takes to write its request: so that a slow write is forced to come after
// the connection's task has looked, however busy the machine.
class PatientWaits {
 public:
  PatientWaits() : m_grace(testing_seams::set_service_wait_grace(kPatience)) {
    test_service();  // a service started later would set its own deadlines
    testing_seams::set_service_deadlines(kPatience, kReadDeadline);
  }
  ~PatientWaits() {
    testing_seams::set_service_wait_grace(m_grace);
    testing_seams::set_service_deadlines(kIdleDeadline, kReadDeadline);
  }
  PatientWaits(const PatientWaits&) = delete;
  PatientWaits& operator=(const PatientWaits&) = delete;

 private:
  std::chrono::milliseconds m_grace;
};

TEST(IdleFlood, ARequestAmongIdleConnectionsIsAnsweredHoweverFarBehindTheTasksRun) {
  const std::uint16_t port = test_service().port;
  ASSERT_TRUE(get_health({{"Authorization", bearer()}}));
  const std::size_t taken_before = testing_seams::service_accepts().taken;
  const std::size_t descriptors_before = open_descriptors();
  std::vector<std::unique_ptr<HttpConnection>> idle;
  auto open_idle = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) idle.push_back(std::make_unique<HttpConnection>(port));
  };
  // Every connection made so far is in the service's hands, or it takes no more until a slot is
  // free: all that can come of them has come.
  auto settled = [&](std::size_t made) {
    return eventually([&] {
      auto accepts = testing_seams::service_accepts();
      return accepts.taken == taken_before + made || accepts.waiting_for_room;
    });
  };
  Hold hold;

  // Accepted before its request comes, so it counts as waiting for one, and it is the one that
  // has waited longest when the crowd arrives.
  HttpConnection early(port);
  ASSERT_TRUE(eventually([&] { return testing_seams::service_accepts().taken == taken_before + 1; }));
  ASSERT_TRUE(early.send(health_request()));
  // More idle ones than the cap, so that those closed to make room, their tasks held, fill it.
  open_idle(kCap + 44);
  ASSERT_TRUE(settled(1 + idle.size()));
  // Comes once every slot is taken by the crowd.
  HttpConnection late(port);
  ASSERT_TRUE(late.send(health_request()));
  open_idle(20);
  ASSERT_TRUE(settled(2 + idle.size()));
  ASSERT_TRUE(early.connected() && late.connected());
  for (const auto& connection : idle) ASSERT_TRUE(connection->connected());
  const std::size_t clients = 2 + idle.size();
  EXPECT_LE(open_descriptors(), descriptors_before + clients + kCap) << "the service holds more than its cap";

  hold.release();
  for (auto* connection : {&early, &late}) {
    auto answer = connection->answer(kPatience);
    const char* which = connection == &early ? "the early request" : "the late request";
    EXPECT_TRUE(answer) << which << " closed unanswered";
    if (answer) {
      EXPECT_EQ(answer->status, 200) << which;
    }
  }
  idle.clear();
  EXPECT_TRUE(get_health({{"Authorization", bearer()}}));
}

// A hook program that connects and is descheduled before its one write, while idle connections
// flood in: its connection's task looks at it before its request comes.
TEST(IdleFlood, AClientThatWritesOnlyAfterItsTaskHasLookedIsAnsweredAmongIdleConnections) {
  const std::uint16_t port = test_service().port;
  ASSERT_TRUE(get_health({{"Authorization", bearer()}}));
  PatientWaits patient;
  const auto before = testing_seams::service_accepts();
  const std::size_t descriptors_before = open_descriptors();
  Hold hold;

  HttpConnection slow(port);
  ASSERT_TRUE(eventually([&] { return testing_seams::service_accepts().taken == before.taken + 1; }));
  // More idle ones than the cap come while its task is held back.
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (std::size_t i = 0; i < kCap + 44; ++i) idle.push_back(std::make_unique<HttpConnection>(port));
  ASSERT_TRUE(eventually([&] {
    auto accepts = testing_seams::service_accepts();
    return accepts.taken == before.taken + 1 + idle.size() || accepts.waiting_for_room;
  }));
  hold.release();
  // Every connection taken has been looked at by its task: it waits for its request, or is gone.
  ASSERT_TRUE(eventually([&] {
    auto accepts = testing_seams::service_accepts();
    return accepts.looked - before.looked == accepts.taken - before.taken;
  }));
  EXPECT_LE(open_descriptors(), descriptors_before + 1 + idle.size() + kCap) << "the service holds more than its cap";

  ASSERT_TRUE(slow.send(health_request()));
  auto answer = slow.answer(kPatience);
  ASSERT_TRUE(answer) << "closed unanswered";
  EXPECT_EQ(answer->status, 200);
  idle.clear();
  EXPECT_TRUE(eventually([] { return get_health({{"Authorization", bearer()}}).has_value(); }));
}

}  // namespace
}  // namespace vellomar::test
