#include "base/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fresh directory for one test, removed with its contents at the end.
struct FileIo : ::testing::Test {
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "letsel-io-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& name) const { return (std::filesystem::path(dir) / name).string(); }
  std::string dir;
};

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(FileIo, RenameNeverReplacesAFile) {
  struct Case {
    const char* name;
    bool source_exists;
    bool target_exists;
    bool moved;
  };
  const Case cases[] = {
      {"free target", true, false, true},
      {"target taken", true, true, false},
      {"source missing", false, false, false},
      {"source missing, target taken", false, true, false},
  };
  for (const Case& c : cases) {
    const std::string from = path("FROM.TXT"), to = path("TO.TXT");
    std::filesystem::remove(from);
    std::filesystem::remove(to);
    if (c.source_exists) write_file(from, "source");
    if (c.target_exists) write_file(to, "target");
    EXPECT_EQ(platform_io.rename_noreplace(from.c_str(), to.c_str()), c.moved) << c.name;
    EXPECT_EQ(read_file(from), c.source_exists && !c.moved ? "source" : "<missing>") << c.name;
    EXPECT_EQ(read_file(to), c.moved ? "source" : c.target_exists ? "target" : "<missing>") << c.name;
  }
}

// The temporary name is a lock: of many renames onto one free name at once,
// exactly one succeeds, and every other file keeps its name.
TEST_F(FileIo, OfRenamesRacingForOneNameExactlyOneWins) {
  constexpr int racers = 16;
  for (int round = 0; round < 20; ++round) {
    const std::string to = path("LETSEL$$.$T$");
    std::filesystem::remove(to);
    for (int i = 0; i < racers; ++i) write_file(path('L' + std::to_string(i)), std::to_string(i));
    std::atomic<int> ready{0};
    std::vector<int> won(racers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < racers; ++i) {
      threads.emplace_back([&, i] {
        const std::string from = path('L' + std::to_string(i));
        ++ready;
        while (ready.load() < racers) std::this_thread::yield();
        won[static_cast<size_t>(i)] = platform_io.rename_noreplace(from.c_str(), to.c_str());
      });
    }
    for (std::thread& t : threads) t.join();
    int winners = 0;
    for (int i = 0; i < racers; ++i) {
      const std::string from = path('L' + std::to_string(i));
      if (won[static_cast<size_t>(i)] != 0) {
        ++winners;
        EXPECT_EQ(read_file(to), std::to_string(i)) << "round " << round;
        EXPECT_EQ(read_file(from), "<missing>") << "round " << round << " racer " << i;
      } else {
        EXPECT_EQ(read_file(from), std::to_string(i)) << "round " << round << " racer " << i;
      }
      std::filesystem::remove(from);
    }
    EXPECT_EQ(winners, 1) << "round " << round;
  }
}

TEST_F(FileIo, CreatedFileHasExactlyTheBitsAskedForWhateverTheUmask) {
  const mode_t old_umask = umask(077);
  for (const uint32_t bits : {0600u, 0640u, 0644u, 0750u, 0400u}) {
    const std::string p = path("LOG.TXT");
    std::filesystem::remove(p);
    file_stamp like;
    like.mode_bits = bits;
    like.owner = getuid();
    like.group = getgid();
    const int h = platform_io.create(p.c_str(), like);
    ASSERT_GE(h, 0) << std::oct << bits;
    EXPECT_EQ(platform_io.write(h, "x\r\n", 3), 3u);
    EXPECT_TRUE(platform_io.sync(h));
    EXPECT_TRUE(platform_io.close(h));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, bits) << std::oct << bits;
    file_stamp read_stamp;
    if ((bits & 0400) != 0) {
      const int r = platform_io.open_read(p.c_str(), &read_stamp);
      ASSERT_GE(r, 0) << std::oct << bits;
      EXPECT_EQ(read_stamp.mode_bits, bits) << std::oct << bits;
      platform_io.close(r);
    }
  }
  umask(old_umask);
}

// The new log goes under the name the run has just freed; a file or a link that
// appeared there since is left alone.
TEST_F(FileIo, CreateNeverTruncatesOrFollowsWhatHoldsTheName) {
  write_file(path("ELSEWHERE.TXT"), "another file");
  write_file(path("TAKEN.TXT"), "taken");
  ASSERT_EQ(symlink(path("ELSEWHERE.TXT").c_str(), path("LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink(path("NOWHERE.TXT").c_str(), path("DANGLING.TXT").c_str()), 0);
  for (const char* name : {"TAKEN.TXT", "LINK.TXT", "DANGLING.TXT"}) {
    file_stamp like;
    like.mode_bits = 0644;
    const int h = platform_io.create(path(name).c_str(), like);
    EXPECT_LT(h, 0) << name;
    if (h >= 0) platform_io.close(h);
  }
  EXPECT_EQ(read_file(path("TAKEN.TXT")), "taken");
  EXPECT_EQ(read_file(path("ELSEWHERE.TXT")), "another file");
  EXPECT_FALSE(std::filesystem::exists(path("NOWHERE.TXT")));
}

TEST_F(FileIo, OpenForReadingTakesOnlyARegularFile) {
  write_file(path("LOG.TXT"), "log");
  std::filesystem::create_directory(path("DIR.TXT"));
  ASSERT_EQ(mkfifo(path("FIFO.TXT").c_str(), 0600), 0);
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {{"LOG.TXT", true}, {"DIR.TXT", false}, {"FIFO.TXT", false}, {"MISSING.TXT", false}};
  for (const Case& c : cases) {
    file_stamp stamp;
    const int h = platform_io.open_read(path(c.name).c_str(), &stamp);
    EXPECT_EQ(h >= 0, c.opens) << c.name;
    if (h >= 0) platform_io.close(h);
  }
}

// An unnamed file is invisible until it is linked, and the link never replaces
// what holds the name: a file, a link or a dangling link stays as it was.
TEST_F(FileIo, AnUnnamedFileTakesANameOnlyWhereNoneStands) {
  file_stamp like;
  like.mode_bits = 0640;
  like.owner = getuid();
  like.group = getgid();
  write_file(path("TAKEN.TXT"), "taken");
  ASSERT_EQ(symlink(path("NOWHERE.TXT").c_str(), path("DANGLING.TXT").c_str()), 0);
  const int h = platform_io.create_unnamed(path("LOG.TXT").c_str(), like);
  if (h < 0) GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_TRUE(platform_io.write_at(h, "0123456789", 10, 0));
  ASSERT_TRUE(platform_io.write_at(h, "ab", 2, 4));
  ASSERT_TRUE(platform_io.truncate(h, 8));
  // Nothing new in the directory while the file has no name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
  for (const char* name : {"TAKEN.TXT", "DANGLING.TXT"})
    EXPECT_FALSE(platform_io.link_unnamed(h, path(name).c_str())) << name;
  EXPECT_EQ(read_file(path("TAKEN.TXT")), "taken");
  EXPECT_FALSE(std::filesystem::exists(path("NOWHERE.TXT")));
  ASSERT_TRUE(platform_io.link_unnamed(h, path("LOG.TXT").c_str()));
  EXPECT_TRUE(platform_io.close(h));
  EXPECT_EQ(read_file(path("LOG.TXT")), "0123ab67");
  struct stat st;
  ASSERT_EQ(stat(path("LOG.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The system's copy puts the bytes of the source at the same offsets of the
// target, in the background, never past the end it was last given: at once up to
// the end given at the start, or extended in steps, and stopped short of the
// source's end.
TEST_F(FileIo, TheSystemsCopyKeepsEveryByteInPlaceAndStopsWhereItIsTold) {
  std::string bytes;
  for (int i = 0; i < 3000000; ++i) bytes += static_cast<char>('A' + i % 23);
  write_file(path("FROM.TXT"), bytes);
  struct Case {
    const char* name;
    std::vector<uint64_t> ends;  // the end at the start, then each extension
    uint64_t last;
  };
  const Case cases[] = {
      {"at once", {bytes.size()}, bytes.size()},
      {"in steps", {1000, 70000, 1 << 20, 2500000}, bytes.size()},
      {"stopped short", {1 << 20, 2 << 20}, 1500000},
      {"a small file", {100}, 100},
  };
  for (const Case& c : cases) {
    file_stamp stamp;
    const int from = platform_io.open_read(path("FROM.TXT").c_str(), &stamp);
    ASSERT_GE(from, 0);
    stamp.mode_bits = 0644;
    const std::string to_path = path(std::string("TO ") + c.name);
    const int to = platform_io.create_unnamed(to_path.c_str(), stamp);
    if (to < 0) GTEST_SKIP() << "no unnamed files on this file system";
    const copy_result started = platform_io.start_copy(from, to, 0, c.ends[0]);
    if (started == copy_result::unsupported) GTEST_SKIP() << "no copy by the system here";
    ASSERT_EQ(started, copy_result::done) << c.name;
    for (size_t i = 1; i < c.ends.size(); ++i) platform_io.extend_copy(c.ends[i]);
    platform_io.finish_copy(c.last, true);
    EXPECT_EQ(platform_io.wait_copy(), copy_result::done) << c.name;
    ASSERT_TRUE(platform_io.link_unnamed(to, to_path.c_str()));
    platform_io.close(to);
    platform_io.close(from);
    EXPECT_EQ(read_file(to_path), bytes.substr(0, c.last)) << c.name;
  }
}

}  // namespace

// Each failing call notes the system's reason, which the words of the failure
// give; an answer that is no failure (a free name) leaves it as it was.
TEST_F(FileIo, AFailedCallLeavesTheSystemsReason) {
  io_failure_reason = 0;
  file_stamp stamp;
  EXPECT_EQ(platform_io.look(path("free").c_str(), &stamp), name_kind::nothing);
  EXPECT_EQ(io_failure_reason, 0) << "a free name is no failure";
  EXPECT_EQ(platform_io.open_read(path("missing").c_str(), &stamp), -1);
  EXPECT_EQ(io_failure_reason, ENOENT);
  write_file(path("file"), "x");
  EXPECT_EQ(platform_io.create(path("file").c_str(), stamp), -1);
  EXPECT_EQ(io_failure_reason, EEXIST);
  EXPECT_EQ(platform_io.look(path("file/below").c_str(), &stamp), name_kind::unknown);
  EXPECT_EQ(io_failure_reason, ENOTDIR);
  EXPECT_FALSE(platform_io.rename_noreplace(path("missing").c_str(), path("other").c_str()));
  EXPECT_EQ(io_failure_reason, ENOENT);
  const int handle = platform_io.open_read(path("file").c_str(), &stamp);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(platform_io.write(handle, "y", 1), 0u);
  EXPECT_EQ(io_failure_reason, EBADF) << "a write to a file open for reading";
  EXPECT_TRUE(platform_io.close(handle));
  io_failure_reason = 0;
}
