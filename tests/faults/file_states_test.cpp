// The run against the file system's own refusals: a full disk during the rewrite,
// a directory that cannot be written, a log name that is no regular file; and
// against closed standard streams.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <fcntl.h>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"
#include "support/table_code.h"

namespace {

using faults::dir_state;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

// File sizes, permissions, FIFOs and the kernel's flags are POSIX matters.
class FileStates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test_support::testing_windows_build()) GTEST_SKIP() << "POSIX file states only";
  }
};

test_support::run_result run_in(const std::string& dir, const std::map<std::string, std::string>& env = {{"LC_ALL", "C"}}) {
  test_support::run_options o;
  o.directory = dir;
  o.env = env;
  return test_support::run_letsel({faults::log_name}, o);
}

// The disk fills up at a given size of the new log: the run ends with DISK I/O,
// the log as read is whole under the temporary name, the new log holds what fitted,
// and the next run changes nothing. A limit of the full size lets the run through.
TEST_F(FileStates, FullDiskDuringTheRewrite) {
  const std::string pre_run = faults::sample_log(40000, 3);
  scratch_dir clean;
  write_file(clean.file(faults::log_name), pre_run);
  ASSERT_EQ(run_in(clean.path).status, 0);
  const std::string rewritten = test_support::read_file(clean.file(faults::log_name));
  ASSERT_GT(rewritten.size(), 2u << 20) << "the log must span several write chunks";

  const size_t limits[] = {0, 1, 4096, 1u << 20, (1u << 20) + 1, rewritten.size() / 2, rewritten.size() - 1,
                           rewritten.size()};
  for (size_t limit : limits) {
    scratch_dir dir;
    write_file(dir.file(faults::log_name), pre_run);
    test_support::run_options o = test_support::in_dir(dir.path);
    o.env = {{"LC_ALL", "C"}};
    o.file_size_limit = static_cast<long long>(limit);
    const auto r = test_support::run_letsel({faults::log_name}, o);
    const dir_state state = faults::read_state(dir.path);
    const std::string what = "limit " + std::to_string(limit) + ": " + faults::describe(state, pre_run, rewritten);
    if (limit >= rewritten.size()) {
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(state, (dir_state{rewritten, missing, pre_run, false})) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(test_support::table_code(r.err), 10) << what << " " << r.err;
    EXPECT_EQ(state, (dir_state{rewritten.substr(0, limit), pre_run, missing, false})) << what;
    const auto next = run_in(dir.path);
    EXPECT_EQ(next.status, 1) << what;
    EXPECT_NE(test_support::table_code(next.err), -1) << what << " " << next.err;
    EXPECT_EQ(faults::read_state(dir.path), state) << what;
  }
}

// Whether a file can be created in dir by this process: the test for whether a
// directory's missing write permission holds for the user running the tests.
bool can_create_in(const std::string& dir) {
  const std::string probe = dir + "/probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

// Sets or clears the immutable flag of a directory: no entry of it can then be
// created, renamed or deleted, not even by root. False where the file system or
// the missing capability refuses it.
bool set_immutable(const std::string& dir, bool on) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// In a directory the run cannot change, the first rename fails: DISK I/O and
// every file as it was. Made so in three ways: without write permission, which
// holds for an ordinary user; with the immutable flag, which holds for root where
// the file system and the capability allow it; and through the shim, which
// refuses every change to the directory as the kernel would, for anyone.
TEST_F(FileStates, ReadOnlyDirectoryChangesNothing) {
  enum way { by_permission, by_immutable_flag, by_shim };
  const char* const names[] = {"permission", "immutable flag", "shim"};
  int ways_tried = 0;
  for (way w : {by_permission, by_immutable_flag, by_shim}) {
    for (bool later_run : {false, true}) {
      scratch_dir dir;
      const std::string pre_run = faults::sample_log(20, 5);
      write_file(dir.file(faults::log_name), pre_run);
      if (later_run) write_file(dir.file(faults::backup_name), "older\r\n");
      const dir_state before = faults::read_state(dir.path);
      test_support::run_result r;
      if (w == by_permission) {
        ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
        const bool holds = !can_create_in(dir.path);
        if (holds) r = run_in(dir.path);
        chmod(dir.path.c_str(), 0755);
        if (!holds) continue;
      } else if (w == by_immutable_flag) {
        if (!set_immutable(dir.path, true)) continue;
        const bool holds = !can_create_in(dir.path);
        if (holds) r = run_in(dir.path);
        ASSERT_TRUE(set_immutable(dir.path, false));
        if (!holds) continue;
      } else {
        if (!faults::shim_available()) continue;
        r = run_in(dir.path, faults::shim_env({{"LETSEL_FAULT_READONLY", "1"}}));
      }
      ++ways_tried;
      const std::string what = std::string(names[w]) + (later_run ? ", later run" : ", first run");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(test_support::table_code(r.err), 10) << what << " " << r.err;
      EXPECT_EQ(faults::read_state(dir.path), before) << what;
    }
  }
  if (ways_tried == 0) GTEST_SKIP() << "no way to make a directory read-only for this user";
}

// A log name that holds no regular file to read: the log cannot be opened, and
// nothing in the directory changes.
TEST_F(FileStates, LogNameWithoutARegularFile) {
  struct how {
    const char* name;
    void (*make)(const std::string& path);
  };
  const how cases[] = {
      {"missing", [](const std::string&) {}},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"dangling symbolic link", [](const std::string& p) { ASSERT_EQ(symlink("NOWHERE.TXT", p.c_str()), 0); }},
      {"unreadable", [](const std::string& p) {
         write_file(p, faults::sample_log(3, 1));
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       }},
  };
  for (const how& c : cases) {
    scratch_dir dir;
    c.make(dir.file(faults::log_name));
    if (std::string(c.name) == "unreadable" && access(dir.file(faults::log_name).c_str(), R_OK) == 0) continue;
    const auto listing = test_support::list_dir(dir.path);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = {{"LC_ALL", "C"}};
    o.limit_seconds = 30;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(test_support::table_code(r.err), 11) << c.name << " " << r.err;
    EXPECT_EQ(test_support::list_dir(dir.path), listing) << c.name;
    struct stat st;
    if (lstat(dir.file(faults::log_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_TRUE(test_support::list_dir(dir.file(faults::log_name)).empty()) << c.name;
    }
  }
}

// Started with standard streams closed, the program must not let the log take
// their handles: a message on a failure would go into the new log. A failed write
// of the new log leaves it empty, whichever streams were closed.
TEST_F(FileStates, ClosedStandardStreamsKeepMessagesOutOfTheLog) {
  if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  scratch_dir dir, work;
  const std::string pre_run = faults::sample_log(12, 2);
  write_file(dir.file(faults::log_name), pre_run);
  ASSERT_EQ(run_in(dir.path, faults::shim_env({{"LETSEL_FAULT_TRACE", work.file("trace")}})).status, 0);
  // The number of the first write of the new log.
  std::string first_write;
  std::istringstream trace(test_support::read_file(work.file("trace")));
  for (std::string number, call, rest; trace >> number >> call && std::getline(trace, rest);)
    if (call == "write" && first_write.empty()) first_write = number;
  ASSERT_FALSE(first_write.empty());

  const std::vector<int> closed_sets[] = {{2}, {1, 2}, {0, 1, 2}, {0, 2}};
  for (const auto& closed : closed_sets) {
    for (const char* name : {faults::log_name, faults::temporary_name, faults::backup_name})
      std::remove(dir.file(name).c_str());
    write_file(dir.file(faults::log_name), pre_run);
    test_support::run_options o;
    o.directory = dir.path;
    o.env = faults::shim_env({{"LETSEL_FAULT_AT", first_write}, {"LETSEL_FAULT_ERRNO", std::to_string(ENOSPC)}});
    o.closed_handles = closed;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    std::string what = "closed:";
    for (int fd : closed) what += ' ' + std::to_string(fd);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(faults::read_state(dir.path), (dir_state{"", pre_run, missing, false})) << what;
  }
}

}  // namespace
