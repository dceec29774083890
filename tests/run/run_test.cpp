#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/captured_output.h"
#include "support/memory_run_test.h"
#include "support/log_lines.h"
#include "support/memory_io.h"
#include "support/table_code.h"

namespace {

using test_support::dos;
using test_support::fs;
using test_support::io_call;
using test_support::put;
using test_support::qso;

constexpr const char* log_path = "LOG.TXT";
constexpr const char* temporary_path = "LETSEL$$.$T$";
constexpr const char* backup_path = "$OG.TXT";
constexpr const char* missing = "<missing>";

// The worked example of the scheduler as a log: the four calls get B, Y, C, L.
const std::string as_read = "m worked example\n" + qso("ABC") + qso("XYC") + qso("QBC") + qso("KLM");
const std::string rewritten = dos("m worked example\n" + put(qso("ABC"), 56, 'B') + put(qso("XYC"), 56, 'Y') +
                                  put(qso("QBC"), 56, 'C') + put(qso("KLM"), 56, 'L'));
const std::string old_backup = "the backup of an earlier run\r\n";
const std::string stale_temporary = "left by an earlier run\r\n";

using RunDriver = test_support::memory_run_test;

std::string holds(const char* path) { return fs.files.count(path) != 0 ? fs.files[path].bytes : missing; }

// Runs the program on its arguments; the exit status, stderr into message.
int run_program(const std::vector<const char*>& args, std::string* message = nullptr) {
  int status = -1;
  const test_support::captured r = test_support::capture_output([&] {
    for (const char* a : args) parse_argument(a);
    status = run();
  });
  if (message != nullptr) *message = r.err;
  release_run();
  return r.status >= 0 ? r.status : status;
}

// Which file holds what after a run that met a failure, or none, at each step.
TEST_F(RunDriver, EveryStepAndEveryFailureLeavesTheFilesOfTheStateTable) {
  struct Case {
    const char* name;
    bool backup_before;
    bool temporary_before;
    io_call call;  // the call that fails, with nth 0 for none
    uint32_t nth;
    int status;
    const char* message;
    std::string log, temporary, backup;
  };
  const Case cases[] = {
      {"first run", false, false, io_call::rename, 0, 0, "", rewritten, missing, as_read},
      {"backup present: pre-run copy deleted", true, false, io_call::rename, 0, 0, "", rewritten, missing,
       old_backup},
      {"temporary file present", false, true, io_call::rename, 0, 1, "error : DISK I/O", as_read,
       stale_temporary, missing},
      {"temporary file and backup present", true, true, io_call::rename, 0, 1, "error : DISK I/O", as_read,
       stale_temporary, old_backup},
      {"first rename fails", true, false, io_call::rename, 1, 1, "error : DISK I/O", as_read, missing,
       old_backup},
      {"new log cannot be created", false, false, io_call::create, 1, 1, "error : DISK I/O", missing, as_read,
       missing},
      {"copy cannot be opened", false, false, io_call::open_read, 2, 1, "error : DISK I/O", missing, as_read,
       missing},
      {"write fails", true, false, io_call::write, 1, 1, "error : DISK I/O", "", as_read, old_backup},
      {"sync fails", false, false, io_call::sync, 1, 1, "error : DISK I/O", rewritten, as_read, missing},
      {"close of the new log fails", false, false, io_call::close, 3, 1, "error : DISK I/O", rewritten,
       as_read, missing},
      {"second rename fails, no backup: copy kept", false, false, io_call::rename, 2, 255, "", rewritten,
       as_read, missing},
      {"second rename fails, backup present: copy deleted", true, false, io_call::rename, 2, 0, "", rewritten,
       missing, old_backup},
      {"backup present, delete fails", true, false, io_call::remove, 1, 255, "", rewritten, as_read,
       old_backup},
      {"no backup, second rename and delete fail", false, false, io_call::remove, 1, 0, "", rewritten, missing,
       as_read},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.files[log_path].bytes = as_read;
    if (c.backup_before) fs.files[backup_path].bytes = old_backup;
    if (c.temporary_before) fs.files[temporary_path].bytes = stale_temporary;
    fs.fail_at[static_cast<int>(c.call)] = c.nth;
    std::string message;
    EXPECT_EQ(run_program({"--"}, &message), c.status) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(holds(log_path), c.log) << c.name;
    EXPECT_EQ(holds(temporary_path), c.temporary) << c.name;
    EXPECT_EQ(holds(backup_path), c.backup) << c.name;
    EXPECT_EQ(fs.files.size(), static_cast<size_t>((c.log != missing) + (c.temporary != missing) + (c.backup != missing)))
        << c.name;
    TearDown();
  }
}

TEST_F(RunDriver, ContentErrorTouchesNoFile) {
  const std::string bad = as_read + "too short for a frequency\n";
  fs.files[log_path].bytes = bad;
  std::string message;
  EXPECT_EQ(run_program({"--"}, &message), 1);
  EXPECT_EQ(message, "error : " + std::string(error_message(code::file_format, console_uses_utf8())));
  EXPECT_EQ(holds(log_path), bad);
  EXPECT_EQ(fs.files.size(), 1u);
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], 0u);
  EXPECT_EQ(fs.calls[static_cast<int>(io_call::create)], 0u);
}

TEST_F(RunDriver, SecondRunKeepsTheBackupOfTheFirst) {
  fs.files[log_path].bytes = as_read;
  EXPECT_EQ(run_program({"--"}), 0);
  // Between the runs the user adds an entry.
  const std::string edited = holds(log_path) + dos(qso("JA1QQ"));
  fs.files[log_path].bytes = edited;
  release_run();
  reset_settings();
  EXPECT_EQ(run_program({"--"}), 0);
  EXPECT_EQ(holds(log_path), dos("m worked example\n" + put(qso("ABC"), 56, 'B') + put(qso("XYC"), 56, 'Y') +
                                 put(qso("QBC"), 56, 'C') + put(qso("KLM"), 56, 'L') +
                                 put(qso("JA1QQ"), 56, 'Q')));
  EXPECT_EQ(holds(backup_path), as_read);
  EXPECT_EQ(holds(temporary_path), missing);
  EXPECT_EQ(fs.files.size(), 2u);
}

TEST_F(RunDriver, TheThreeFilesLieInTheLogsDirectory) {
  struct Case {
    const char* argument;
    const char* log;
    const char* temporary;
    const char* backup;
  };
  const Case cases[] = {
      {"A", "A.TXT", "LETSEL$$.$T$", "$.TXT"},
      {"sub/A", "sub/A.TXT", "sub/LETSEL$$.$T$", "sub/$.TXT"},
      {"C:\\LOGS\\CONTEST", "C:\\LOGS\\CONTEST.TXT", "C:\\LOGS\\LETSEL$$.$T$", "C:\\LOGS\\$ONTEST.TXT"},
      {"A:LOG.X", "A:LOG.X", "A:LETSEL$$.$T$", "A:$OG.X"},
  };
  for (const Case& c : cases) {
    SetUp();
    fs.files[c.log].bytes = as_read;
    EXPECT_EQ(run_program({c.argument}), 0) << c.argument;
    EXPECT_EQ(holds(c.log), rewritten) << c.argument;
    EXPECT_EQ(holds(c.backup), as_read) << c.argument;
    EXPECT_EQ(holds(c.temporary), missing) << c.argument;
    EXPECT_EQ(fs.files.size(), 2u) << c.argument;
    TearDown();
  }
}

// A log whose name starts with "$" is its own backup name: the name is taken when
// the pre-run copy would become the backup, so the copy is deleted.
// Such a log would be its own backup, and the pre-run copy, the one record of the
// log as it was, would be deleted: the run refuses it before any file is opened.
TEST_F(RunDriver, LogNamedLikeABackupIsRefusedUntouched) {
  for (const char* name : {"$OG.TXT", "logs/$", "$"}) {
    SetUp();
    const std::string path = std::string(name).find('.') == std::string::npos ? std::string(name) + ".TXT" : name;
    fs.files[path].bytes = as_read;
    std::string message;
    EXPECT_EQ(run_program({name}, &message), 1) << name;
    EXPECT_EQ(test_support::table_code(message), 13) << name;
    EXPECT_EQ(holds(path.c_str()), as_read) << name;
    EXPECT_EQ(fs.files.size(), 1u) << name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::open_read)], 0u) << name;
    EXPECT_EQ(fs.calls[static_cast<int>(io_call::rename)], 0u) << name;
    TearDown();
  }
}

TEST_F(RunDriver, NewLogGetsThePermissionBitsOfTheLogAsRead) {
  for (const uint32_t bits : {0600u, 0640u, 0444u, 0755u}) {
    SetUp();
    fs.files[log_path] = test_support::memory_file{as_read, bits};
    EXPECT_EQ(run_program({"--"}), 0) << std::oct << bits;
    EXPECT_EQ(fs.files[log_path].mode_bits, bits) << std::oct << bits;
    EXPECT_EQ(fs.files[backup_path].mode_bits, bits) << std::oct << bits;
    TearDown();
  }
}

}  // namespace
