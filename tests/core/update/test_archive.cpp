// Unpacking release archives: what lands where, and the entries that must never be written
// (names and links that lead out of the folder, entries through links, kinds we don't install).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/update/internal.hpp"
#include "release_kit.hpp"
#include "support/support.hpp"

namespace vellomar::update {
namespace {

using test::TarEntry;

// GoogleTest makes a new fixture for each test, so tests don't see each other's files. dir must
// stay declared before into, which is built from it.
class Archives : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path into = dir / "into";
  void SetUp() override { fs::create_directories(into); }
};

// Covers what a sound release may hold: names with and without a leading "./", files whose folders
// have no entry, and an empty file. The readme link climbs two levels from share/doc, which
// reaches the unpacking folder but doesn't pass it, so it is allowed despite its dots.
TEST_F(Archives, FilesFoldersAndInsideLinksAreUnpacked) {
  auto tar = test::tar_archive({
      {"./", '5', "", "", 0755},
      {"bin/", '5', "", "", 0755},
      {"./bin/tool", '0', "#!/bin/sh\n", "", 04755},
      {"lib/libx.so.1", '0', "elf", "", 0666},
      {"lib/libx.so", '2', "", "libx.so.1", 0777},
      {"share/doc/readme", '2', "", "../../lib/libx.so.1", 0777},
      {"empty", '0', "", "", 0644},
  });
  auto unpacked = unpack_tar(tar, into);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(test::read_file(into / "bin/tool"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(::stat((into / "bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-id bit
  ASSERT_EQ(::stat((into / "lib/libx.so.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // nobody else may write
  // Compares the link's stored text, which must stay relative as it was in the archive; the next
  // check follows a link to its file.
  EXPECT_EQ(fs::read_symlink(into / "lib/libx.so"), "libx.so.1");
  EXPECT_EQ(test::read_file(into / "share/doc/readme"), "elf");
  EXPECT_EQ(test::read_file(into / "empty"), "");
}

// Links are judged by where they lead from their own folder. For a/x, the target b/../../.. goes
// down to a/b, then up through a and the root to one level above it. In the inside-link case the
// link inner -> a is accepted by itself, and the refusal comes only when a later entry would be
// written through it. A repeated file must fail and not replace the first.
TEST_F(Archives, EntriesThatWouldLeaveTheFolderAreRefusedAndWriteNothingOutside) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;
  } cases[] = {
      {"absolute name", {{"/tmp/evil", '0', "x"}}, "the archive holds an absolute name: /tmp/evil"},
      {"dot-dot", {{"../evil", '0', "x"}}, "the archive holds a name that leads out of its folder: ../evil"},
      {"inner dot-dot", {{"bin/../../evil", '0', "x"}}, "the archive holds a name that leads out of its folder"},
      {"absolute link", {{"bin", '2', "", "/"}}, "the archive holds a link that leads out of its folder: bin -> /"},
      {"link up", {{"up", '2', "", ".."}}, "the archive holds a link that leads out of its folder"},
      {"deep link up", {{"a/b/up", '2', "", "../../../evil"}}, "the archive holds a link that leads out"},
      {"climb after descending", {{"a/x", '2', "", "b/../../.."}}, "the archive holds a link that leads out"},
      {"through an inside link",
       {{"a/b/c", '0', "x"},
        {"a/b/q", '2', "", "c"},
        {"q/x", '0', ""},
        {"inner", '2', "", "a"},
        {"inner/b/new", '0', "x"}},
       "the archive puts inner/b/new through a link"},
      {"over a link", {{"l", '2', "", "f"}, {"l", '0', "x"}}, "the archive puts l through a link"},
      {"hard link",
       {{"f", '0', "x"}, {"g", '1', "", "f"}},
       "the archive holds an entry of a kind that isn’t installed"},
      {"device", {{"dev", '3', ""}}, "the archive holds an entry of a kind that isn’t installed"},
      {"fifo", {{"pipe", '6', ""}}, "the archive holds an entry of a kind that isn’t installed"},
      {"long-name header", {{"././@LongLink", 'L', "x"}}, "the archive holds an entry of a kind that isn’t installed"},
      {"same file twice", {{"f", '0', "x"}, {"f", '0', "y"}}, "f: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    // The position in the table names the folder, so no case meets files left by another.
    fs::path folder = dir / ("case-" + std::to_string(&c - cases));
    fs::create_directories(folder / "inside");
    // Unpacking goes one level below the case's folder, so an escaping "../evil" would land at
    // folder/evil, where the check below can see it.
    auto unpacked = unpack_tar(test::tar_archive(c.entries), folder / "inside");
    ASSERT_FALSE(unpacked) << c.name;
    // Only the start is compared, because several cases leave out the entry name at the end of the
    // message.
    EXPECT_TRUE(unpacked.error().starts_with(c.error)) << c.name << ": " << unpacked.error();
    EXPECT_FALSE(fs::exists(folder / "evil")) << c.name;
    // This is where inner/b/new would end up if the link were followed.
    EXPECT_FALSE(fs::exists(folder / "inside/a/b/new")) << c.name;
  }
}

TEST_F(Archives, DamagedArchivesAreRefused) {
  // The archive is 2560 bytes: a 512-byte header, 700 of data, 324 of padding and 1024 of end
  // blocks. Cutting at 900 therefore stops inside the data, and cutting at 1536 removes just the
  // end blocks.
  std::string good = test::tar_archive({{"f", '0', std::string(700, 'x')}});
  std::string bad_sum = good;
  // Changing the name from f to g raises the byte sum by one while the stored checksum stays the
  // same.
  bad_sum[0] = 'g';
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"cut in the data", good.substr(0, 900), "the archive is cut short"},
      {"no end blocks", good.substr(0, 1536), "the archive is cut short"},
      {"bad checksum", bad_sum, "the archive isn’t a tar archive (bad header)"},
      {"not tar", std::string(512, 'x'), "the archive isn’t a tar archive (bad header)"},
  };
  for (const auto& c : cases) {
    fs::path folder = dir / c.name;
    fs::create_directories(folder);
    auto unpacked = unpack_tar(c.bytes, folder);
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_EQ(unpacked.error(), c.error) << c.name;
  }
}

TEST_F(Archives, BrotliIsUndoneAndNonBrotliRefused) {
  auto back = decompress_release(test::brotli("some tar bytes"));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "some tar bytes");
  auto whole = test::brotli(std::string(100000, 'a') + "tail");
  // The stream starts out valid and lacks its last three bytes, so it must be reported as cut
  // short and not as foreign data.
  EXPECT_EQ(decompress_release(whole.substr(0, whole.size() - 3)).error(), "the archive is cut short");
  // The decoder's own error name is not passed on.
  EXPECT_EQ(decompress_release("this is not brotli at all").error(), "the archive isn’t Brotli data");
}

}  // namespace
}  // namespace vellomar::update
