/*
 * Checks the activity log by calling record_activity and reading back the file it appends to, one
 * JSON object on each line. Most tests first fill the file to a chosen size, because the log is
 * cut to its newest lines only when it is past both a byte limit and a line limit. The threaded
 * tests give every entry its own detail text, so a lost or garbled line shows up in the count or
 * in parsing. The last tests make the log impossible to write and expect the call to return
 * quietly.
 */
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "core/activity/activity.hpp"
#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "support/fake_app.hpp"

namespace vellomar {
namespace {

// The temporary folder, the app and the scriptable shell used in the tests come from FakeApp.
class ActivityLog : public ::testing::Test, protected test::FakeApp {
 protected:
  fs::path log() const { return dir / "app-data" / "activity.jsonl"; }

  // Blank lines are counted, but the final line break adds no empty entry.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string text = test::read_file(log());
    for (auto line : split_lines(text)) out.emplace_back(line);
    return out;
  }
  // Writes lines of exactly width bytes plus a line break, each starting with its index. The width
  // must be at least the number of digits in the index, because the unsigned subtraction would
  // wrap otherwise. The extra text goes last, unchanged.
  void seed(std::size_t count, std::size_t width, const std::string& extra = {}) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      std::string n = std::to_string(i);
      text += n + std::string(width - n.size(), 'x') + "\n";
    }
    test::write_file(log(), text + extra);
  }
};

TEST_F(ActivityLog, TheFirstEntryMakesTheFolderAndTheFileInKeyOrder) {
  testing_seams::set_fixed_clock(1700000000);
  record_activity(app, "edit_held", std::nullopt, "held");
  record_activity(app, "vellomar_sync", "/p", "");
  // Gives the real clock back, so the fixed time doesn't carry over into later tests.
  testing_seams::set_fixed_clock(std::nullopt);
  EXPECT_EQ(test::read_file(log()),
            "{\"time\":1700000000,\"kind\":\"edit_held\",\"project\":null,\"detail\":\"held\"}\n"
            "{\"time\":1700000000,\"kind\":\"vellomar_sync\",\"project\":\"/p\",\"detail\":\"\"}\n");
}

TEST_F(ActivityLog, ALargeFileIsCutToItsLastLinesOnlyPastTheLineLimit) {
  seed(1999, 300, "\n\n");  // larger than 512 KiB, 1999 lines and two blank ones
  // 1999 lines of 301 bytes and two line breaks make 601,701 bytes, so from here on only the line
  // count decides whether a cut happens.
  ASSERT_GT(fs::file_size(log()), kActivityTrimBytes);
  record_activity(app, "a", std::nullopt, "2000th");
  EXPECT_EQ(lines().size(), 2002u);  // 2000 non-blank lines: left as it is
  record_activity(app, "a", std::nullopt, "2001st");
  auto kept = lines();
  // The second call brings the non-blank lines to 1999 + 2 = 2001. The cut drops the oldest,
  // "0x…", and the two blank ones.
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.front().substr(0, 2), "1x");  // the first seeded line went
  EXPECT_NE(kept.back().find("2001st"), std::string::npos);
  for (const auto& line : kept) EXPECT_FALSE(line.empty());
  EXPECT_EQ(test::read_file(log()).back(), '\n');
  EXPECT_FALSE(fs::exists(dir / "app-data" / "activity.jsonl.tmp"));
}

TEST_F(ActivityLog, ManyShortLinesUnderTheSizeLimitAreKept) {
  // 3000 lines of 21 bytes are 63,000 bytes: past the line limit but far below the byte limit, so
  // no cut follows.
  seed(3000, 20);
  record_activity(app, "a", std::nullopt, "");
  EXPECT_EQ(lines().size(), 3001u);
}

TEST_F(ActivityLog, AFileThatIsNotUtf8GrowsButIsNeverCut) {
  // Past both limits at about 752,500 bytes, so the invalid bytes are the only thing that holds
  // the cut back. The total is 2500 seeded lines, the broken one and the new one.
  seed(2500, 300, "\xff\xfe broken\n");
  record_activity(app, "a", std::nullopt, "after");
  auto all = lines();
  EXPECT_EQ(all.size(), 2502u);
  EXPECT_NE(all.back().find("after"), std::string::npos);
}

TEST_F(ActivityLog, WritersOnManyThreadsLoseNoLineAndMixNoBytes) {
  // 1200 entries stay below the limit of 2000 lines, so this test covers appending alone, without
  // any cut.
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        record_activity(app, "k", std::nullopt, std::to_string(t) + "-" + std::to_string(i) + std::string(200, 'z'));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> details;
  for (const auto& line : lines()) {
    auto v = parse_json(line);
    ASSERT_TRUE(v) << line;
    details.insert((*v)["detail"].get<std::string>());
  }
  // The set merges duplicates, so the full size means that each of the 1200 distinct details
  // arrived.
  EXPECT_EQ(details.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Lines this long keep the log past both limits, so every append is followed by a cut. Appends and
// cuts must come in turn: a line appended while another writer cuts would go with the old file.
TEST_F(ActivityLog, WritersOnManyThreadsLoseNoLineWhileTheLogIsCut) {
  std::string old;
  for (int i = 0; i < 2500; ++i)
    old += dump_compact(to_json(LogEntry{0, "old", std::nullopt, std::to_string(i) + std::string(300, 'y')})) + "\n";
  test::write_file(log(), old);
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        record_activity(app, "k", std::nullopt, std::to_string(t) + "-" + std::to_string(i) + std::string(300, 'z'));
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(test::read_file(log()).back(), '\n');
  auto kept = lines();
  // The 200 new entries are the newest and fit easily into the lines kept, so a correct cut
  // removes old entries only.
  EXPECT_EQ(kept.size(), kActivityKeepLines);
  std::set<std::string> details;
  for (const auto& line : kept) {
    auto v = parse_json(line);
    ASSERT_TRUE(v) << line;
    if ((*v)["kind"] == "k") details.insert((*v)["detail"].get<std::string>());
  }
  EXPECT_EQ(details.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(ActivityLog, FailuresNeverReachTheCaller) {
  fake.script(Json{{"appDataError", "no app data folder"}});
  record_activity(app, "a", std::nullopt, "");
  // Null lifts the scripted error, so the next call gets as far as the disk and fails there
  // instead.
  fake.script(Json{{"appDataError", nullptr}});
  test::write_file(dir / "app-data", "a file where the folder should be");
  record_activity(app, "a", std::nullopt, "");
  EXPECT_EQ(test::read_file(dir / "app-data"), "a file where the folder should be");
}

TEST_F(ActivityLog, ALogThatIsAFolderIsLeftAlone) {
  // Creating the inner folder turns the log's own path into a folder that isn't empty.
  fs::create_directories(log() / "inside");
  record_activity(app, "a", std::nullopt, "");
  EXPECT_TRUE(fs::is_directory(log() / "inside"));
}

}  // namespace
}  // namespace vellomar
