// Malformed and hostile input: after each request of the corpus, and while slow clients hold
// connections open, the service answers the next good request; nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"

namespace vellomar::test {
namespace {

// Waits until the count is back to `expected` or below (connections close on their own tasks,
// and one left by an earlier case may close meanwhile).
bool settles_to(std::size_t (*count)(), std::size_t expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() > expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool good_request_answered() {
  auto answer = get_health({{"Authorization", bearer()}});
  return answer && answer->status == 200 && answer->body == R"({"ok":true,"paused":false,"version":"0.1.0"})";
}

struct Malformed {
  std::string name;
  std::string bytes;
};

// The corpus file holds each request as a JSON text whose code points below 256 are its bytes.
std::vector<Malformed> corpus() {
  std::vector<Malformed> out;
  std::istringstream in(read_file(fixture("service/malformed-requests.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    auto item = parse_json(line);
    if (!item) continue;
    std::string text = (*item)["bytes"].get<std::string>();
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else {  // two-byte UTF-8 for U+0080..U+00FF
        bytes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3f));
      }
    }
    out.push_back({(*item)["name"].get<std::string>(), bytes});
  }
  // Generated ones, too large for the file.
  out.push_back({"huge_header_line", "GET /v1/health HTTP/1.1\r\nX-Pad: " + std::string(64 * 1024, 'a') + "\r\n\r\n"});
  std::string many = "GET /v1/health HTTP/1.1\r\n";
  for (int i = 0; i < 4000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  out.push_back({"many_headers", many + "\r\n"});
  out.push_back({"huge_target", "GET /" + std::string(100 * 1024, 'x') + " HTTP/1.1\r\n\r\n"});
  std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  out.push_back({"deep_nesting", "POST /v1/mcp/call HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(deep.size()) + "\r\n\r\n" + deep});
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(100'000, '}');
  out.push_back(
      {"deep_objects", "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(objects.size()) + "\r\n\r\n" + objects});
  return out;
}

TEST(BadInput, ServiceAnswersTheNextGoodRequestAfterEachMalformedOne) {
  // The requests that never end are ended by the service at once, not after the wait below.
  ShortReadDeadline cut_off_quickly;
  ASSERT_TRUE(good_request_answered());
  const std::size_t fds = open_descriptors();
  const std::size_t thread_count = threads();
  auto items = corpus();
  ASSERT_GT(items.size(), 30u);
  for (const Malformed& item : items) {
    {
      HttpConnection connection(test_service().port);
      ASSERT_TRUE(connection.connected()) << item.name;
      connection.send(item.bytes);
      // Whatever comes back, the connection ends or goes quiet; an answer is never a success
      // for a request the service could not read.
      while (auto answer = connection.answer(std::chrono::milliseconds(3000))) {
        if (item.name != "http10_keep_alive" && item.name != "body_on_get" && item.name != "length_smaller_than_body" &&
            item.name != "absolute_target") {
          EXPECT_GE(answer->status, 400) << item.name;
        }
      }
    }
    EXPECT_TRUE(good_request_answered()) << "after " << item.name;
  }
  EXPECT_TRUE(settles_to(&open_descriptors, fds)) << open_descriptors() << " descriptors, " << fds << " before";
  EXPECT_TRUE(settles_to(&threads, thread_count)) << threads() << " threads, " << thread_count << " before";
}

TEST(BadInput, SlowClientsDoNotHoldTheServiceAndAreCutOff) {
  ShortReadDeadline cut_off_quickly;
  ASSERT_TRUE(good_request_answered());
  const std::size_t fds = open_descriptors();
  std::vector<std::unique_ptr<HttpConnection>> slow;
  const std::vector<std::string> partial = {
      "",  // connects and says nothing
      "GET /v1/hea",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\n",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"cwd\":",
      "POST /v1/hook/pre-edit HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
      "chunked\r\n\r\n5\r\n{\"cw",
  };
  for (int round = 0; round < 8; ++round) {
    for (const std::string& bytes : partial) {
      slow.push_back(std::make_unique<HttpConnection>(test_service().port));
      ASSERT_TRUE(slow.back()->connected());
      if (!bytes.empty()) slow.back()->send(bytes);
    }
  }
  EXPECT_TRUE(good_request_answered());
  // The read and idle deadlines end every one of them.
  for (auto& connection : slow) EXPECT_TRUE(connection->closed_by_peer(std::chrono::seconds(10)));
  slow.clear();
  EXPECT_TRUE(good_request_answered());
  EXPECT_TRUE(settles_to(&open_descriptors, fds)) << open_descriptors() << " descriptors, " << fds << " before";
}

std::size_t resident_kib() {
  std::istringstream in(read_file("/proc/self/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

struct Flooded {
  std::optional<HttpAnswer> answer;
  std::chrono::milliseconds after{0};
};

// Sends the head of a chunked request and then the filler again and again, as a client that
// never stops would, until the service answers or the wait is over.
Flooded flood(const std::string& body_start, const std::string& filler, std::chrono::milliseconds wait) {
  HttpConnection connection(test_service().port);
  const std::string head =
      "POST /v1/hook/pre-edit HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      body_start;
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  // The sender ends when the service closes the connection.
  std::thread sender([&] {
    if (!connection.send(head)) return;
    while (!stop.load() && connection.send(filler)) {
    }
  });
  Flooded out;
  out.answer = connection.answer(wait);
  out.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  stop.store(true);
  sender.join();
  return out;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(BadInput, ChunkedBodiesThatNeverEndAreRefusedAtOnceWithoutGrowingTheService) {
  ASSERT_TRUE(good_request_answered());
  const std::string too_long = "Failed to buffer the request body: chunk size line or trailer line too long";
  const std::string too_large = "Failed to buffer the request body: body limit exceeded";
  struct Case {
    const char* name;
    std::string body_start;
    std::string filler;
    int status;
    std::string text;
  } cases[] = {
      {"extension_without_end", "1;", std::string(65536, 'a'), 400, too_long},
      {"size_line_of_endless_digits", "", std::string(65536, '0'), 400, too_long},
      {"trailer_without_end", "1\r\n{\r\n0\r\nX-Pad: ", std::string(65536, 'a'), 400, too_long},
      {"trailer_of_endless_short_lines", "0\r\n", repeated("X-A: b\r\n", 8192), 400,
       "Failed to buffer the request body: trailer too large"},
      {"many_small_chunks_past_the_limit", "", repeated("1\r\na\r\n", 10000), 413, too_large},
      {"chunk_size_past_the_limit", "ffffffff\r\n", std::string(65536, 'a'), 413, too_large},
      {"chunk_size_of_a_huge_hex_number", "ffffffffffffffffffffffffffffffff\r\n", std::string(65536, 'a'), 400,
       "Failed to buffer the request body: bad chunk"},
  };
  // A refusal comes once the limit it is for has come over the wire: 4 KiB of a line, 16 KiB of a
  // trailer, 2 MiB of a body, each looked at once; the last, in chunks of one byte, is the slowest:
  // milliseconds, and about a second under the sanitizers on a busy machine. A service that let a
  // flood run on until its read deadline (20 s here) would give no answer within the wait.
  constexpr auto kRefusalWait = std::chrono::seconds(10);
  static_assert(kRefusalWait < kReadDeadline);
  const std::size_t before = resident_kib();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flooded flooded = flood(c.body_start, c.filler, kRefusalWait);
    ASSERT_TRUE(flooded.answer) << "no answer within " << kRefusalWait.count() << " s";
    EXPECT_EQ(flooded.answer->status, c.status);
    EXPECT_EQ(flooded.answer->body, c.text);
    EXPECT_LT(flooded.after, kRefusalWait);
    EXPECT_TRUE(good_request_answered());
  }
  const std::size_t after = resident_kib();
  EXPECT_LT(after, before + 4 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
}

TEST(BadInput, ABurstOfConnectionsIsServed) {
  ASSERT_TRUE(good_request_answered());
  constexpr int kClients = 16;
  constexpr int kEach = 25;
  std::vector<std::future<int>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [] {
      int ok = 0;
      for (int i = 0; i < kEach; ++i) ok += good_request_answered() ? 1 : 0;
      return ok;
    }));
  }
  int ok = 0;
  for (auto& client : clients) ok += client.get();
  EXPECT_EQ(ok, kClients * kEach);
}

}  // namespace
}  // namespace vellomar::test
