// The run against the file system's own refusals: a full disk during the rewrite,
// a directory that cannot be written, a log name that is no regular file; and
// against closed standard streams.
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sys/mount.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fcntl.h>

#include "faults/fat_image.h"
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

// The disk fills up at a given size of the new log. Made as an unnamed file, the
// new log changes nothing until it is whole: every file stays as it was. Written
// under the log's name from the pre-run copy (where the file system has no
// unnamed files, forced here through the shim), the run ends with DISK I/O and
// puts the log as read back, the partial new log removed: every file is as it
// was too, and the next run, with room, completes. A limit of the full size lets
// the run through either way.
TEST_F(FileStates, FullDiskDuringTheRewrite) {
  const std::string pre_run = faults::sample_log(40000, 3);
  scratch_dir clean;
  write_file(clean.file(faults::log_name), pre_run);
  ASSERT_EQ(run_in(clean.path).status, 0);
  const std::string rewritten = test_support::read_file(clean.file(faults::log_name));
  ASSERT_GT(rewritten.size(), 2u << 20) << "the log must span several write chunks";

  const size_t limits[] = {0, 1, 4096, 1u << 20, (1u << 20) + 1, rewritten.size() / 2, rewritten.size() - 1,
                           rewritten.size()};
  for (const bool unnamed : {true, false}) {
    if (!unnamed && !faults::shim_available()) continue;
    for (size_t limit : limits) {
      scratch_dir dir;
      write_file(dir.file(faults::log_name), pre_run);
      test_support::run_options o = test_support::in_dir(dir.path);
      o.env = unnamed ? std::map<std::string, std::string>{{"LC_ALL", "C"}}
                      : faults::shim_env({{"LETSEL_FAULT_ALWAYS", "open_tmpfile:95"}});
      o.file_size_limit = static_cast<long long>(limit);
      const auto r = test_support::run_letsel({faults::log_name}, o);
      const dir_state state = faults::read_state(dir.path);
      const std::string what = std::string(unnamed ? "unnamed" : "temporary copy") + ", limit " +
                               std::to_string(limit) + ": " + faults::describe(state, pre_run, rewritten);
      if (limit >= rewritten.size()) {
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(state, (dir_state{rewritten, missing, pre_run, false})) << what;
        continue;
      }
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(test_support::table_code(r.err), 10) << what << " " << r.err;
      EXPECT_EQ(state, (dir_state{pre_run, missing, missing, false})) << what;
      if (unnamed) continue;
      const auto next = run_in(dir.path);
      EXPECT_EQ(next.status, 0) << what << " " << next.err;
      EXPECT_EQ(faults::read_state(dir.path), (dir_state{rewritten, missing, pre_run, false})) << what;
    }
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

// Each kind of file under the backup name on a first run: only a regular file is
// a backup. Anything else keeps the pre-run copy under the temporary name with
// status 255, and is itself left as it was.
TEST_F(FileStates, OnlyARegularFileUnderTheBackupNameIsABackup) {
  struct kind {
    const char* name;
    bool (*make)(const std::string& path);
    bool is_backup;
  };
  const kind kinds[] = {
      {"regular file", [](const std::string& p) { write_file(p, "older\r\n"); return true; }, true},
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, false},
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, false},
      {"dangling symbolic link", [](const std::string& p) { return symlink("NOWHERE.TXT", p.c_str()) == 0; }, false},
      {"symbolic link to a file", [](const std::string& p) { return symlink("ELSE.TXT", p.c_str()) == 0; }, false},
      {"device", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0; }, false},
  };
  const std::string pre_run = faults::sample_log(20, 6);
  int tried = 0;
  for (const kind& k : kinds) {
    scratch_dir dir;
    write_file(dir.file(faults::log_name), pre_run);
    if (std::string(k.name) == "symbolic link to a file") write_file(dir.file("ELSE.TXT"), "else\r\n");
    if (!k.make(dir.file(faults::backup_name))) continue;  // a device needs root
    ++tried;
    struct stat before;
    ASSERT_EQ(lstat(dir.file(faults::backup_name).c_str(), &before), 0) << k.name;
    const auto r = run_in(dir.path);
    EXPECT_EQ(r.status, k.is_backup ? 0 : 255) << k.name << " " << r.err;
    EXPECT_EQ(r.err, "") << k.name;
    EXPECT_EQ(test_support::read_file(dir.file(faults::temporary_name)), k.is_backup ? missing : pre_run) << k.name;
    struct stat after;
    ASSERT_EQ(lstat(dir.file(faults::backup_name).c_str(), &after), 0) << k.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << k.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << k.name;
    if (std::string(k.name) == "symbolic link to a file") {
      EXPECT_EQ(test_support::read_file(dir.file("ELSE.TXT")), "else\r\n");
    }
  }
  EXPECT_GE(tried, 5);
}

// Run by root on another user's log, the new log keeps the owner and group of
// the log as read, and its permission bits, set-group-id included.
TEST_F(FileStates, TheNewLogKeepsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  struct owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  const owner owners[] = {{1234, 5678, 0640}, {4321, 0, 0600}, {0, 4321, 02664}};
  for (const owner& o : owners) {
    scratch_dir dir;
    const std::string log = dir.file(faults::log_name);
    write_file(log, faults::sample_log(10, 2));
    ASSERT_EQ(chown(log.c_str(), o.uid, o.gid), 0);
    ASSERT_EQ(chmod(log.c_str(), o.mode), 0);
    ASSERT_EQ(run_in(dir.path).status, 0) << o.uid;
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, o.uid) << o.uid;
    EXPECT_EQ(st.st_gid, o.gid) << o.uid;
    EXPECT_EQ(st.st_mode & 07777, o.mode) << o.uid;
  }
}

// The directory sync: where the directory cannot be opened for it, the file
// system is synced instead and the run completes; when that fails too, or the
// directory's own sync fails, the run stops with DISK I/O before the pre-run copy
// is deleted. On a later run the log as read is then under the temporary name;
// on a first run it is the backup already, where a power cut leaves it just as
// well, since nothing was deleted.
TEST_F(FileStates, AFailedDirectorySyncStopsTheRunBeforeThePreRunCopyIsDeleted) {
  if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  scratch_dir clean, work;
  const std::string pre_run = faults::sample_log(20, 8);
  const std::string older = "an older backup\r\n";
  write_file(clean.file(faults::log_name), pre_run);
  ASSERT_EQ(run_in(clean.path).status, 0);
  const std::string rewritten = test_support::read_file(clean.file(faults::log_name));
  struct Case {
    const char* name;
    const char* always;
    int status;
    bool syncs_file_system;
  };
  const Case cases[] = {
      {"directory cannot be opened", "open@.:13", 0, true},
      {"directory cannot be opened, file system sync fails", "open@.:13,syncfs:5", 1, true},
      {"directory sync fails", "fsync@.:5", 1, false},
  };
  for (const bool later_run : {false, true}) {
    for (const Case& c : cases) {
      scratch_dir dir;
      write_file(dir.file(faults::log_name), pre_run);
      if (later_run) write_file(dir.file(faults::backup_name), older);
      const std::string what = std::string(c.name) + (later_run ? ", later run" : ", first run");
      std::remove(work.file("trace").c_str());
      const auto r = run_in(dir.path, faults::shim_env({{"LETSEL_FAULT_ALWAYS", c.always},
                                                        {"LETSEL_FAULT_TRACE", work.file("trace")}}));
      EXPECT_EQ(r.status, c.status) << what << " " << r.err;
      const std::string trace = test_support::read_file(work.file("trace"));
      EXPECT_EQ(trace.find(" syncfs LOG.TXT") != std::string::npos, c.syncs_file_system) << what;
      const std::string backup = later_run ? older : pre_run;
      if (c.status == 0) {
        EXPECT_EQ(faults::read_state(dir.path), (dir_state{rewritten, missing, backup, false})) << what;
        continue;
      }
      EXPECT_EQ(test_support::table_code(r.err), 10) << what << " " << r.err;
      if (later_run) {
        EXPECT_EQ(faults::read_state(dir.path), (dir_state{rewritten, pre_run, older, false})) << what;
      } else {
        EXPECT_EQ(faults::read_state(dir.path), (dir_state{rewritten, missing, pre_run, false})) << what;
      }
    }
  }
}

// Started with standard streams closed, the program must not let the log take
// their handles: a message on a failure would go into the new log. A failed write
// of the new log puts the log as read back byte for byte, whichever streams were
// closed; a message in the new log would have kept it there.
TEST_F(FileStates, ClosedStandardStreamsKeepMessagesOutOfTheLog) {
  if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  scratch_dir dir, work;
  const std::string pre_run = faults::sample_log(12, 2);
  write_file(dir.file(faults::log_name), pre_run);
  // Where the new log is written under the log's name, as on a file system
  // without unnamed files.
  const std::string no_unnamed = "open_tmpfile:95";
  ASSERT_EQ(run_in(dir.path, faults::shim_env({{"LETSEL_FAULT_TRACE", work.file("trace")},
                                               {"LETSEL_FAULT_ALWAYS", no_unnamed}}))
                .status,
            0);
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
    o.env = faults::shim_env({{"LETSEL_FAULT_AT", first_write},
                              {"LETSEL_FAULT_ERRNO", std::to_string(ENOSPC)},
                              {"LETSEL_FAULT_ALWAYS", no_unnamed}});
    o.closed_handles = closed;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    std::string what = "closed:";
    for (int fd : closed) what += ' ' + std::to_string(fd);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(faults::read_state(dir.path), (dir_state{pre_run, missing, missing, false})) << what;
  }
}

// Every name under a directory, walked down, with what each holds: a file's
// bytes, a link's target, a directory's mark. The state of a directory tree that
// a run must leave alone, or change only so.
std::map<std::string, std::string> tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string().substr(dir.size() + 1);
    if (entry.is_symlink()) out[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_directory()) out[name] = "<directory>";
    else if (entry.is_regular_file()) out[name] = test_support::read_file(entry.path().string());
    else out[name] = "<other>";
  }
  return out;
}

test_support::run_result run_args(const std::string& dir, const std::vector<std::string>& args) {
  test_support::run_options o;
  o.directory = dir;
  o.env = {{"LC_ALL", "C"}};
  return test_support::run_letsel(args, o);
}

// A log named by a symbolic link is run on the file the last link names: the
// temporary file and the backup stand beside that file and take their names from
// it, and every link stays a link, now naming the lettered log. The dry run and
// the check say the same: the file's name, the backup's, status 0.
TEST_F(FileStates, ALinkedLogIsFollowed) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names
    const char* argument;
    std::string file;  // under the scratch directory
    std::string shown;  // the file as the run names it
    std::string backup;
    std::string shown_backup;
  };
  scratch_dir probe;
  const std::string absolute = probe.path;  // a directory of its own, for the absolute link
  std::string long_target = "real/";
  while (long_target.size() < 300) long_target += "./";
  const Case cases[] = {
      {"relative, into another directory", {{"LOG.TXT", "real/T.TXT"}}, "LOG.TXT", "real/T.TXT", "real/T.TXT",
       "real/$.TXT", "real/$.TXT"},
      {"absolute", {{"LOG.TXT", absolute + "/T.TXT"}}, "LOG.TXT", "", absolute + "/T.TXT", absolute + "/$.TXT",
       absolute + "/$.TXT"},
      {"a chain", {{"LOG.TXT", "a/L1.TXT"}, {"a/L1.TXT", "../b/L2.TXT"}, {"b/L2.TXT", "C.TXT"}}, "LOG.TXT",
       "b/C.TXT", "a/../b/C.TXT", "b/$.TXT", "a/../b/$.TXT"},
      {"in a directory of the argument", {{"sub/A.TXT", "B.TXT"}}, "sub/A", "sub/B.TXT", "sub/B.TXT", "sub/$.TXT",
       "sub/$.TXT"},
      // Longer than the first buffer the link is read into.
      {"a target of more than 256 bytes", {{"LOG.TXT", long_target + "T.TXT"}}, "LOG.TXT", "real/T.TXT",
       long_target + "T.TXT", "real/$.TXT", long_target + "$.TXT"},
  };
  const std::string pre_run = faults::sample_log(30, 14);
  for (const Case& c : cases) {
    scratch_dir dir;
    for (const char* sub : {"real", "a", "b", "sub"}) std::filesystem::create_directory(dir.file(sub));
    const std::string file = c.file.empty() ? absolute + "/T.TXT" : dir.file(c.file);
    const std::string backup = c.file.empty() ? c.backup : dir.file(c.backup);
    std::filesystem::remove(file);
    std::filesystem::remove(backup);
    write_file(file, pre_run);
    for (const auto& [link, target] : c.links) ASSERT_EQ(symlink(target.c_str(), dir.file(link).c_str()), 0) << link;

    const auto check = run_args(dir.path, {c.argument, "--check"});
    EXPECT_EQ(check.status, 0) << c.name << " " << check.out;
    EXPECT_EQ(check.out, c.shown + ": 0 errors, 0 warnings\n") << c.name;
    const auto dry = run_args(dir.path, {c.argument, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << c.name << " " << dry.err;
    EXPECT_NE(dry.err.find(c.shown + ": a dry run, no file changed\n"), std::string::npos) << c.name << " " << dry.err;
    EXPECT_NE(dry.err.find("backup: " + c.shown_backup + " does not exist"), std::string::npos)
        << c.name << " " << dry.err;

    const auto r = run_args(dir.path, {c.argument});
    EXPECT_EQ(r.status, 0) << c.name << " " << r.err;
    EXPECT_EQ(faults::rewrite_fault(pre_run, test_support::read_file(file), false), "") << c.name;
    EXPECT_EQ(test_support::read_file(backup), pre_run) << c.name;
    for (const auto& [link, target] : c.links) {
      EXPECT_EQ(std::filesystem::read_symlink(dir.file(link)).string(), target) << c.name << " " << link;
    }
    for (const auto& [name, bytes] : tree(dir.path)) EXPECT_EQ(name.find("LETSEL"), std::string::npos) << c.name;
    EXPECT_FALSE(test_support::file_exists(std::filesystem::path(file).parent_path().string() + "/LETSEL$$.$T$"))
        << c.name;
    // A later run on the lettered log keeps the backup.
    const auto later = run_args(dir.path, {c.argument});
    EXPECT_EQ(later.status, 0) << c.name << " " << later.err;
    EXPECT_EQ(test_support::read_file(backup), pre_run) << c.name;
    std::filesystem::remove(file);
    std::filesystem::remove(backup);
  }
}

// A link that leads to no regular file (to nothing, round a loop, to a
// directory, to a FIFO) ends the run with code 11 and touches nothing; the dry
// run and the check say so too.
TEST_F(FileStates, ALinkToNoRegularFileChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
  };
  const Case cases[] = {
      {"dangling", {{"LOG.TXT", "real/NOWHERE.TXT"}}},
      {"a loop", {{"LOG.TXT", "L2.TXT"}, {"L2.TXT", "LOG.TXT"}}},
      {"to a directory", {{"LOG.TXT", "real"}}},
      {"to a FIFO", {{"LOG.TXT", "real/FIFO.TXT"}}},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.file("real"));
    ASSERT_EQ(mkfifo(dir.file("real/FIFO.TXT").c_str(), 0644), 0);
    write_file(dir.file("real/OTHER.TXT"), faults::sample_log(3, 1));
    for (const auto& [link, target] : c.links) ASSERT_EQ(symlink(target.c_str(), dir.file(link).c_str()), 0);
    const auto before = tree(dir.path);
    for (const char* mode : {"", "--dry-run", "--check"}) {
      std::vector<std::string> args{"LOG.TXT"};
      if (*mode != '\0') args.push_back(mode);
      test_support::run_options o = test_support::in_dir(dir.path);
      o.env = {{"LC_ALL", "C"}};
      o.limit_seconds = 30;
      const auto r = test_support::run_letsel(args, o);
      const std::string what = std::string(c.name) + " " + mode;
      EXPECT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.status, 1) << what;
      if (std::string(mode) == "--check") {
        EXPECT_NE(r.out.find("error: the log cannot be opened as a file (code 11)"), std::string::npos) << what;
      } else {
        // A dry run says why in its summary first, then ends with the run's message.
        const size_t message = r.err.rfind("error : ");
        EXPECT_EQ(test_support::table_code(message == std::string::npos ? r.err : r.err.substr(message)), 11)
            << what << " " << r.err;
      }
      EXPECT_EQ(tree(dir.path), before) << what;
    }
  }
}

// The unnamed new log that cannot be made for want of an inode or of a handle
// changes nothing: the run ends with code 10 before any name changes. The way
// without unnamed files, which it took before, would have renamed the log and
// then failed to create the new one under its name.
TEST_F(FileStates, AnUnnamedFileThatCannotBeMadeChangesNothing) {
  const std::string pre_run = faults::sample_log(30, 15);
#ifndef LETSEL_SANITIZED
  // (A sanitizer's leak check at the exit needs handles of its own.)
  {
    scratch_dir dir;
    write_file(dir.file(faults::log_name), pre_run);
    test_support::run_options o = test_support::in_dir(dir.path);
    o.env = {{"LC_ALL", "C"}};
    // The standard streams and the log: no handle is left for the new log.
    o.open_files_limit = 4;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(test_support::table_code(r.err), 10) << r.err;
    EXPECT_EQ(faults::read_state(dir.path), (dir_state{pre_run, missing, missing, false}));
  }
#endif
  // A file system without a free inode: a tmpfs of two, the root's and the log's.
  if (geteuid() != 0) {
    std::printf("skipped: a tmpfs without a free inode (needs root to mount it)\n");
    return;
  }
  scratch_dir dir;
  if (mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=2m,nr_inodes=2") != 0) {
    std::printf("skipped: a tmpfs without a free inode (the mount was refused: %s)\n", std::strerror(errno));
    return;
  }
  write_file(dir.file(faults::log_name), pre_run);
  const auto r = run_in(dir.path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(test_support::table_code(r.err), 10) << r.err;
  EXPECT_EQ(faults::read_state(dir.path), (dir_state{pre_run, missing, missing, false}));
  EXPECT_EQ(umount(dir.path.c_str()), 0);
}

// Text, a Ctrl-Z and a long tail after it: the new log is the text alone, and
// costs no more. A limit on the size of a file the program may write, far below
// the tail's, shows it: the tail is never copied, not even on the way.
TEST_F(FileStates, ATailAfterACtrlZCostsNoMoreThanTheText) {
  const std::string text = faults::sample_log(300, 16);
  ASSERT_GT(text.size(), 10000u);
  struct Case {
    const char* name;
    uint64_t tail;
    bool sparse;
  };
  const Case cases[] = {{"15 MB of text after it", 15u << 20, false}, {"a 3 GB hole after it", 3ull << 30, true}};
  for (const Case& c : cases) {
    scratch_dir dir;
    const std::string log = dir.file(faults::log_name);
    write_file(log, text + "\x1A");
    if (c.sparse) {
      ASSERT_EQ(truncate(log.c_str(), static_cast<off_t>(text.size() + 1 + c.tail)), 0);
    } else {
      std::string tail(c.tail, 'x');
      std::FILE* f = std::fopen(log.c_str(), "ab");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
      std::fclose(f);
    }
    test_support::run_options o = test_support::in_dir(dir.path);
    o.env = {{"LC_ALL", "C"}};
    o.file_size_limit = 1 << 20;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    EXPECT_EQ(r.status, 0) << c.name << " " << r.err;
    const std::string rewritten = test_support::read_file(log);
    EXPECT_EQ(faults::rewrite_fault(text, rewritten, false), "") << c.name;
    struct stat st;
    ASSERT_EQ(stat(dir.file(faults::backup_name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), text.size() + 1 + c.tail) << c.name;
  }
}

// The system's copy left to the program's own writes: where its thread cannot
// start (refused here by the shim, as where no stack can be mapped), after its
// first piece was copied; where the system refuses it from the first piece on;
// and under a limit on the address space that leaves no room for a thread's
// default stack, the new log is the same.
TEST_F(FileStates, TheCopyFallsBackToThePiecesWithTheSameBytes) {
  const std::string pre_run = faults::sample_log(3000, 17);
  ASSERT_GT(pre_run.size(), 1u << 17) << "the log must take more than the copy's first piece";
  scratch_dir clean;
  write_file(clean.file(faults::log_name), pre_run);
  ASSERT_EQ(run_in(clean.path).status, 0);
  const std::string rewritten = test_support::read_file(clean.file(faults::log_name));
  struct Case {
    const char* name;
    std::map<std::string, std::string> knobs;
    long long address_space;
  };
  const Case cases[] = {
      {"the thread cannot start", {{"LETSEL_FAULT_ALWAYS", "pthread_create:11"}}, -1},
      {"the system refuses the copy, EXDEV", {{"LETSEL_FAULT_ALWAYS", "copy_file_range:18"}}, -1},
      {"the system refuses the copy, EOPNOTSUPP", {{"LETSEL_FAULT_ALWAYS", "copy_file_range:95"}}, -1},
      {"an address space of 14 MB", {}, 14ll << 20},
  };
  for (const Case& c : cases) {
    if (!c.knobs.empty() && !faults::shim_available()) continue;
#ifdef LETSEL_SANITIZED
    // A sanitizer's shadow memory does not fit in any such limit.
    if (c.address_space >= 0) continue;
#endif
    scratch_dir dir;
    write_file(dir.file(faults::log_name), pre_run);
    test_support::run_options o = test_support::in_dir(dir.path);
    o.env = c.knobs.empty() ? std::map<std::string, std::string>{{"LC_ALL", "C"}} : faults::shim_env(c.knobs);
    o.address_space_limit = c.address_space;
    const auto r = test_support::run_letsel({faults::log_name}, o);
    EXPECT_EQ(r.status, 0) << c.name << " " << r.err;
    EXPECT_EQ(faults::read_state(dir.path), (dir_state{rewritten, missing, pre_run, false})) << c.name;
  }
}

// The backup of a log whose name starts with a character of several bytes in
// UTF-8 has the whole character replaced by "$": a name that is UTF-8 still.
TEST_F(FileStates, TheBackupOfAMultibyteNameIsUtf8) {
  struct Case {
    const char* log;
    const char* backup;
  };
  const Case cases[] = {{"\xC3\x84" "B.TXT", "$B.TXT"}, {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "$\xE6\x9C\xAC.TXT"}};
  for (const Case& c : cases) {
    scratch_dir dir;
    const std::string pre_run = faults::sample_log(10, 18);
    write_file(dir.file(c.log), pre_run);
    const auto r = run_args(dir.path, {c.log});
    EXPECT_EQ(r.status, 0) << c.log << " " << r.err;
    EXPECT_EQ(test_support::read_file(dir.file(c.backup)), pre_run) << c.log;
    EXPECT_EQ(test_support::list_dir(dir.path), (std::vector<std::string>{c.backup, c.log})) << c.log;
  }
}

// A real FAT file system, through FUSE (fusefat): no no-replace renames, no hard
// links, no unnamed files, two-second times, and a rename onto the placeholder
// that gives the file the placeholder's time. A log written long before the run
// is lettered on a first and a later run, and a temporary file left beside it
// stops a run with code 10 before anything changes.
TEST_F(FileStates, OnARealFatFileSystem) {
  scratch_dir work, mount_point;
  faults::fat_image fat;
  if (!faults::mount_fat(fat, work.path, mount_point.path, "64M", "")) GTEST_SKIP() << "no FAT image";
  const std::string pre_run = faults::sample_log(200, 21);
  const auto written_long_ago = [&](const std::string& name) {
    const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, mount_point.file(name).c_str(), times, 0), 0);
  };
  write_file(mount_point.file(faults::log_name), pre_run);
  written_long_ago(faults::log_name);
  const auto first = run_in(mount_point.path);
  EXPECT_EQ(first.status, 0) << first.err;
  const dir_state after_first = faults::read_state(mount_point.path);
  EXPECT_EQ(faults::rewrite_fault(pre_run, after_first.log, false), "");
  EXPECT_EQ(after_first.backup, pre_run);
  EXPECT_EQ(after_first.temporary, missing);

  written_long_ago(faults::log_name);
  const auto later = run_in(mount_point.path);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(faults::read_state(mount_point.path), after_first);

  write_file(mount_point.file(faults::temporary_name), "left by an earlier run\r\n");
  const dir_state before = faults::read_state(mount_point.path);
  const auto stopped = run_in(mount_point.path);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(test_support::table_code(stopped.err), 10) << stopped.err;
  EXPECT_EQ(faults::read_state(mount_point.path), before);
}

// A full FAT disk during the rewrite under the log's name, at the free space
// that shows each of its faults on a log of 861,042 bytes in a 32 MB FAT16
// image: the file system keeps the start of a write it refused and counts the
// size up to its cluster (215,260 and 430,000 bytes free), or takes every write
// and the sync and then holds less than it took (861,042 bytes free). Each ends
// with code 10 and the log as read back under its name; with room, the run
// completes.
TEST_F(FileStates, AFullFatDiskPutsTheLogBack) {
  const std::string pre_run = test_support::read_file(std::string(LETSEL_FIXTURES) + "/real/k1lz-cqww-cw-2024.txt");
  ASSERT_EQ(pre_run.size(), 861042u);
  for (const long long free_bytes : {215260ll, 430000ll, 861042ll, 2000000ll}) {
    scratch_dir work, mount_point;
    faults::fat_image fat;
    if (!faults::mount_fat(fat, work.path, mount_point.path, "32M", "-F 16")) GTEST_SKIP() << "no FAT image";
    write_file(mount_point.file(faults::log_name), pre_run);
    sync();
    struct statvfs st;
    ASSERT_EQ(statvfs(mount_point.path.c_str(), &st), 0);
    const long long room = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
    ASSERT_GT(room, free_bytes);
    ASSERT_TRUE(faults::shell("{ head -c " + std::to_string(room - free_bytes) + " /dev/zero >" +
                              faults::shell_word(mount_point.file("FILL.BIN")) + "; }"));
    sync();
    ASSERT_EQ(statvfs(mount_point.path.c_str(), &st), 0);
    ASSERT_LT(static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize), free_bytes + 4096);
    const auto r = run_in(mount_point.path);
    const std::string what = std::to_string(free_bytes) + " bytes free";
    const dir_state state = faults::read_state(mount_point.path);
    if (r.status == 0) {
      EXPECT_EQ(faults::rewrite_fault(pre_run, state.log, false), "") << what;
      EXPECT_EQ(state.backup, pre_run) << what;
      EXPECT_EQ(state.temporary, missing) << what;
      EXPECT_GE(free_bytes, 2000000) << what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(test_support::table_code(r.err), 10) << what << " " << r.err;
    EXPECT_EQ(state.log, pre_run) << what;
    EXPECT_EQ(state.temporary, missing) << what;
    EXPECT_EQ(state.backup, missing) << what;
  }
}

}  // namespace
