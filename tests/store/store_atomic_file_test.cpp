// Tests of the atomic file writer: replacing whole, following a link at the
// target, keeping permissions, the temporary sibling's names, and failures
// that leave the old file as it was with no temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "store/atomic_file.hpp"
#include "temp_dir.hpp"

namespace tabrin::store {
namespace {

namespace fs = std::filesystem;

// Checks the atomic writer by its traces on disk: a test writes into its own directory, then
// compares file contents, link status and the sorted directory listing. Most writes go through the
// one-call write_file_atomically; the tests of temporary names and of a dropped writer drive an
// AtomicFile by hand through create, write, sync and commit. The listing matters as much as the
// contents, because a leftover temporary would show up there as an extra name. Where a writer is
// held in an inner block, the checks after the block see the directory once its destructor has
// run.
class AtomicFileTest : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return dir_.file(name); }
  // A file that cannot be opened reads as an empty string, just like an empty file, so existence
  // has to be checked by other means.
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The stream is a temporary, so it is closed and its bytes are in the file before the next
  // statement runs.
  static void put(const std::string& p, const char* bytes) { std::ofstream(p) << bytes; }
  // Sorted because directory iteration has no fixed order. Only the top level is listed: for
  // taken/inside the result holds just "taken".
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::expected<void, std::error_code> write(const std::string& target,
                                                    std::string_view bytes) {
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return write_file_atomically(target, data);
  }

  testing_support::TempDir dir_;
};

std::string dot_part(std::string_view target) {
  return std::string(target) + ".part";
}

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingThePermissions) {
  ASSERT_TRUE(write(file("out"), "one"));
  EXPECT_EQ(read(file("out")), "one");
  ::chmod(file("out").c_str(), 0640);
  // The mode now differs from a usual new file's, so a replacement that did not copy it from the
  // old file would fail the check below.
  ASSERT_TRUE(write(file("out"), "two"));
  EXPECT_EQ(read(file("out")), "two");
  EXPECT_EQ(fs::status(file("out")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(AtomicFileTest, ALinkAtTheTargetIsFollowedAndStays) {
  put(file("real"), "old");
  ::chmod(file("real").c_str(), 0600);
  fs::create_symlink(file("real"), file("link"));
  ASSERT_TRUE(write(file("link"), "new"));
  // A rename onto the link's own name would put a plain file here and leave "old" in real.
  EXPECT_TRUE(fs::is_symlink(file("link")));
  EXPECT_EQ(read(file("real")), "new");
  EXPECT_EQ(fs::status(file("real")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(AtomicFileTest, ADanglingLinkIsFollowedAsALiveOneIs) {
  fs::create_directory(file("sub"));
  struct Case {
    const char* name;
    // Made in this order, and the write goes through the first one.
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    const char* created;
  };
  const Case cases[] = {
      {"absolute", {{"abs", file("abs-target")}}, "abs-target"},
      {"relative", {{"rel", "rel-target"}}, "rel-target"},
      {"relative to the link's directory", {{"sub/inner", "../up-target"}}, "up-target"},
      {"a chain", {{"first", "second"}, {"second", "sub/chain-target"}}, "sub/chain-target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, file(link.c_str()));
    const std::string written = file(c.links.front().first.c_str());
    ASSERT_TRUE(write(written, c.name));
    // The link sub/inner holds ../up-target, which counts from sub, so the result must be
    // up-target in the test directory. Resolved from the test directory itself, it would land
    // outside it.
    EXPECT_EQ(link_target(written).value_or(""), file(c.created));
    EXPECT_EQ(read(file(c.created)), c.name);
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(file(link.first.c_str())));
    ASSERT_TRUE(write(written, "again"));  // now live: the same file
    EXPECT_EQ(read(file(c.created)), "again");
  }

  // A loop names no file: refused, and nothing is created.
  fs::create_symlink("loop-b", file("loop-a"));
  fs::create_symlink("loop-a", file("loop-b"));
  const auto before = entries();
  auto looped = write(file("loop-a"), "x");
  // Reading error() is only allowed when there is no value, so the test has to stop here if the
  // write succeeded.
  ASSERT_FALSE(looped);
  // Codes are equal only if value and category both match, so this requires the generic category.
  // Comparing with a bare errc, as the failure test does, also accepts a system code that maps to
  // it.
  EXPECT_EQ(looped.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  EXPECT_EQ(entries(), before);
}

TEST_F(AtomicFileTest, TheSiblingHasTheUsualNameOrAFreshOneBesideIt) {
  {
    auto f = AtomicFile::create(file("a.txt"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path(), file("a.txt.tmp"));
    // Both writers are alive at once, each with its own sibling of a.txt; dot_part replaces the
    // usual naming. Neither is committed.
    auto g = AtomicFile::create(file("a.txt"), &dot_part);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->path(), file("a.txt.part"));
  }
  // A planted link at the usual name is neither followed nor removed.
  put(file("victim"), "precious");
  fs::create_symlink(file("victim"), file("b.tmp"));
  {
    auto f = AtomicFile::create(file("b"));
    ASSERT_TRUE(f);
    // Only the prefix is checked, since the rest of a fresh name is not fixed.
    EXPECT_TRUE(f->path().starts_with(file("b.tmp."))) << f->path();
    ASSERT_TRUE(f->write(std::string_view("fresh")));
    ASSERT_TRUE(f->commit());
  }
  EXPECT_EQ(read(file("b")), "fresh");
  EXPECT_EQ(read(file("victim")), "precious");
  EXPECT_TRUE(fs::is_symlink(file("b.tmp")));
  // Also shows that the two uncommitted siblings of a.txt are gone and that a.txt was never
  // created.
  EXPECT_EQ(entries(), (std::vector<std::string>{"b", "b.tmp", "victim"}));
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporary) {
  put(file("kept"), "old");
  {
    // Dropped before the commit.
    auto f = AtomicFile::create(file("kept"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(std::string_view("new")));
    // Even synced bytes must not reach the target without a commit.
    ASSERT_TRUE(f->sync());
  }
  EXPECT_EQ(read(file("kept")), "old");

  // A non-empty directory in the target's place: the rename fails after the write.
  fs::create_directory(file("taken"));
  put(file("taken/inside"), "x");
  auto renamed = write(file("taken"), "x");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(fs::is_directory(file("taken")));
  EXPECT_EQ(read(file("taken/inside")), "x");

  // The parent directory does not exist, so there is no place for the temporary either.
  auto missing = write(file("no/such"), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto empty = write("", "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), std::errc::no_such_file_or_directory);
  // One listing covers all the failures above: no temporary remains, and no directory "no" was
  // made on the way.
  EXPECT_EQ(entries(), (std::vector<std::string>{"kept", "taken"}));
}

}  // namespace
}  // namespace tabrin::store
