// Power cuts: runs on a file system of their own, a loop-mounted image, with the
// bytes of the image copied before every call of the run and once after it ends.
// Each copy is what a power cut at that moment leaves on the disk: the writes the
// file system has sent to the device by then and none that it still holds in
// memory (the loop device writes into its image's page cache, so a copy of the
// image holds every write the device has received). Each copy is then repaired as
// after a crash (e2fsck -fy; xfs and btrfs replay their logs as they mount),
// mounted and looked at: the log as read must be whole under one of its three
// names, no name may hold anything but the log as read, the new log or the older
// backup, and a run that reported success must have left the new log and the
// backup in place. On ext4 without a journal and on ext2 the order of the syncs
// is all that orders the writes.
//
// A cut on a real disk may also lose writes that the device had acknowledged but
// held in its cache until a flush; the file systems flush at every sync, and these
// copies stand for the moments between the program's calls, so they take no cut
// inside a call of the file system. That is the cost of a replay without a device
// mapper: the suite needs root, loop devices, and the file systems' tools, and
// names what it leaves out where they are missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "faults/log_bytes.h"
#include "faults/shim.h"
#include "support/process.h"

namespace {

using faults::dir_state;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

const std::string missing = "<missing>";

std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool have(const std::string& tool) { return shell("command -v " + tool); }

struct file_system {
  const char* name;
  const char* tool;     // the program that makes it
  const char* package;  // the Debian package that has it
  const char* make;     // the command that makes it on the image that follows
  long long size;       // of the image, in bytes
  bool fsck;            // repaired by e2fsck -fy before it is mounted
};

const file_system file_systems[] = {
    {"ext4", "mkfs.ext4", "e2fsprogs", "mkfs.ext4 -q -F", 32ll << 20, true},
    {"ext4 without a journal", "mkfs.ext4", "e2fsprogs", "mkfs.ext4 -q -F -O ^has_journal", 32ll << 20, true},
    {"ext2", "mkfs.ext2", "e2fsprogs", "mkfs.ext2 -q -F", 32ll << 20, true},
    {"xfs", "mkfs.xfs", "xfsprogs", "mkfs.xfs -q -f", 320ll << 20, false},
    {"btrfs", "mkfs.btrfs", "btrfs-progs", "mkfs.btrfs -q -f", 128ll << 20, false},
};

// Where the images go: a memory file system when there is one, so that a copy
// costs little; but where TMPDIR names a place (the test command points it into
// its build tree), there, so that a stopped run leaves nothing elsewhere.
std::string image_place(const scratch_dir& fallback) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return fallback.path;
  const std::string shm = "/dev/shm";
  if (access(shm.c_str(), W_OK) == 0) {
    std::string pattern = shm + "/letsel-power-cut-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
  }
  return fallback.path;
}

// Looks at one copy of the image: repaired, mounted at mount_point, the three
// names read, unmounted.
dir_state look_at(const file_system& f, const std::string& image, const std::string& mount_point, bool* mounted) {
  if (f.fsck) (void)shell("e2fsck -fy " + shell_word(image));
  *mounted = shell("mount -o loop " + shell_word(image) + " " + shell_word(mount_point));
  if (!*mounted) return {};
  dir_state state = faults::read_state(mount_point);
  // Besides the three names: lost+found and the files written before the run.
  state.other_files = false;
  for (const std::string& name : test_support::list_dir(mount_point))
    if (name != faults::log_name && name != faults::temporary_name && name != faults::backup_name &&
        name != "lost+found" && name.rfind("OTHER", 0) != 0)
      state.other_files = true;
  (void)shell("umount " + shell_word(mount_point));
  return state;
}

TEST(PowerCut, EveryMomentLeavesTheLogAsReadAndAReportedSuccessStays) {
  if (!faults::shim_available()) GTEST_SKIP() << "the fault shim cannot take part in this build";
  if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || !have("mount") || !have("cp")) {
    test_support::report_left_out("the power-cut replays (need root and loop devices)");
    GTEST_SKIP() << "needs root and loop devices";
  }
  scratch_dir work, mount_point, fallback;
  const std::string place = image_place(fallback);
  // Some 140 KB, more than the copy's first piece, whose entries share their
  // letters: few letters are written, so the run makes few calls besides those on
  // the names.
  // The same with LF line ends, which the converter makes the new log of.
  std::string crlf_log = "m power cut\r\n";
  const char* const bands[] = {"7", "14", "21", "28", "144"};
  for (int i = 0; i < 2000; ++i) crlf_log += faults::data_line("JA1AA", bands[i % 5]) + "\r\n";
  std::string lf_log;
  for (char c : crlf_log)
    if (c != '\r') lf_log += c;
  const std::string older = faults::sample_log(20, 20);
  const std::string exe = std::getenv("LETSEL_EXE") != nullptr ? std::getenv("LETSEL_EXE") : "letsel";
  int file_systems_tried = 0, moments = 0;
  for (const file_system& f : file_systems) {
    if (!have(f.tool) || (f.fsck && !have("e2fsck"))) {
      test_support::report_left_out(std::string("the power-cut replays on ") + f.name + " (need " + f.tool + ", Debian package " +
               f.package + ")");
      continue;
    }
    for (const int variant : {0, 1, 2, 3}) {
      const bool later_run = variant % 2 == 1;
      const bool lf = variant >= 2;
      const std::string& pre_run = lf ? lf_log : crlf_log;
      const std::string image = place + "/image";
      const std::string snapshots = place + "/moments";
      std::filesystem::remove_all(snapshots);
      std::filesystem::create_directories(snapshots);
      std::filesystem::remove(image);
      ASSERT_TRUE(shell("truncate -s " + std::to_string(f.size) + " " + shell_word(image)));
      ASSERT_TRUE(shell(std::string(f.make) + " " + shell_word(image))) << f.name;
      if (!shell("mount -o loop " + shell_word(image) + " " + shell_word(mount_point.path))) {
        test_support::report_left_out(std::string("the power-cut replays on ") + f.name + " (the kernel would not mount it)");
        break;
      }
      // The log and a few files beside it, saved long before the run: on the disk.
      for (int i = 0; i < 20; ++i) write_file(mount_point.file("OTHER" + std::to_string(i)), "other\n");
      write_file(mount_point.file(faults::log_name), pre_run);
      if (later_run) write_file(mount_point.file(faults::backup_name), older);
      const int whole = open(mount_point.path.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(whole, 0);
      ASSERT_EQ(syncfs(whole), 0);
      close(whole);

      // The run, with a copy of the image before each of its calls.
      test_support::run_options o = test_support::in_dir(mount_point.path);
      const std::string trace = work.file("trace");
      std::filesystem::remove(trace);
      o.env = faults::shim_env({{"LETSEL_FAULT_HOOK_EACH", "1"},
                                {"LETSEL_FAULT_HOOK", "cp --sparse=always " + shell_word(image) + " " +
                                                          shell_word(snapshots) + "/$LETSEL_FAULT_STEP"},
                                {"LETSEL_FAULT_TRACE", trace}});
      o.limit_seconds = 120;
      const auto r = test_support::run_letsel({faults::log_name}, o);
      ASSERT_TRUE(shell("cp --sparse=always " + shell_word(image) + " " + shell_word(snapshots + "/end")));
      const std::string rewritten = read_file(mount_point.file(faults::log_name));
      ASSERT_TRUE(shell("umount " + shell_word(mount_point.path)));
      const std::string what_run = std::string(f.name) + (later_run ? ", later run" : ", first run") + (lf ? ", LF" : "");
      ASSERT_EQ(r.status, 0) << what_run << " " << r.err;
      ASSERT_EQ(faults::rewrite_fault(pre_run, rewritten, false), "") << what_run;
      ++file_systems_tried;
      // The delete of the pre-run copy on a later run: from then on the log as read
      // is the new log's to carry.
      long deleted_at = 1L << 30;
      for (std::istringstream lines(read_file(trace)); !lines.eof();) {
        std::string number, call, file;
        lines >> number >> call >> file;
        std::string rest;
        std::getline(lines, rest);
        if (call == "unlink" && file == faults::temporary_name && number[0] != 't') deleted_at = std::stol(number);
      }

      std::vector<std::string> names = test_support::list_dir(snapshots);
      for (const std::string& moment : names) {
        bool mounted = false;
        const dir_state state = look_at(f, snapshots + "/" + moment, mount_point.path, &mounted);
        std::filesystem::remove(snapshots + "/" + moment);
        const std::string what = what_run + ", a power cut " +
                                 (moment == "end" ? std::string("after the run") : "before call " + moment) + ": " +
                                 faults::describe(state, pre_run, rewritten);
        ASSERT_TRUE(mounted) << what;
        ++moments;
        EXPECT_FALSE(state.other_files) << what;
        EXPECT_TRUE(state.log == missing || state.log == pre_run || state.log == rewritten) << what;
        EXPECT_TRUE(state.temporary == missing || state.temporary == pre_run) << what;
        EXPECT_EQ(state.backup, later_run ? older : (state.backup == missing ? missing : pre_run)) << what;
        if (moment == "end") {
          // The run said it succeeded: so does the disk. After a later run the
          // pre-run copy may be back; it was deleted after the last sync.
          EXPECT_EQ(state.log, rewritten) << what;
          EXPECT_EQ(state.backup, later_run ? older : pre_run) << what;
          if (!later_run) {
            EXPECT_EQ(state.temporary, missing) << what;
          }
        } else if (std::stol(moment) <= deleted_at) {
          EXPECT_TRUE(state.log == pre_run || state.temporary == pre_run || state.backup == pre_run) << what;
        } else {
          EXPECT_EQ(state.log, rewritten) << what;
        }
      }
      std::filesystem::remove_all(snapshots);
      std::filesystem::remove(image);
    }
  }
  if (place != fallback.path) std::filesystem::remove_all(place);
  if (file_systems_tried == 0) GTEST_SKIP() << "no file system could be made here";
  std::printf("%d runs, %d power cuts replayed\n", file_systems_tried, moments);
}

}  // namespace
