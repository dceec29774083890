// The whole run in memory: any bytes as a log, with options from the first bytes.
//
// Input: a flags byte, the bytes its flags ask for, then the log.
//   0x01  -A                    0x10  a temporary file is there before the run
//   0x02  -R: a count (0 to 6) and that many pairs of specifier bytes
//   0x04  -W: one pair          0x20  the log read in small pieces: a size
//                               byte (without it, reads of the usual size)
//   0x08  a backup is there     0x40  fail one file operation: a kind and a number
//   0x80  another log name: an index byte, whose higher bits ask for more:
//         0x04  the file system has no unnamed files: the way with a temporary copy
//         0x08  the file system does not copy files itself
//         0x10  what holds the backup name (with 0x08) is no regular file
//         0x20  another program writes a mode line to the log before the call
//               (of any kind) a further byte numbers: by the log's name, as a
//               shell's ">>" does, or with 0x40 through a handle it holds on
//               the log as read, wherever that goes
//         0x80  a byte of further states follows:
//               0x01  the log's name is a symbolic link to "real/T.TXT" beside it
//               0x02  another run holds a lock on the log
//               0x04  the file system has no advisory locks
//               0x08  the file system keeps two-second times
//               0x10  (with 0x20 above) the other program saves a file of its
//                     own under the log's name instead, as an editor does
//               0x20  the converter cannot run: the pieces are written
// Specifier bytes are mapped onto accepted pairs, so every option passes; the
// command line has a target of its own.
// Rules: a log that reads ends with status 0 (or 255), and then the log's name
// holds the input after text-mode normalisation except at the write positions,
// each data line's letter is a letter of its own key or a blank, no letter goes
// twice within a group, an entry is left blank only when each of its letters went
// to another entry of its group, and the pre-run copy is the backup or is gone. A
// log that does not read ends with the code of its first bad data line, a
// temporary file already there with code 10, and a log another run holds with
// code 10, nothing changed. Any failure leaves the log as read byte for byte under
// one of the names: either no file changed, or the temporary name holds the log
// as read and the log's name a part of the new log from its start, or nothing, or
// (a first run that failed to sync its names) the new log and the backup are in
// place. A linked log is run on the file the link names, the three names beside
// it, and the link stays. What another program writes during the run is under
// one of the names afterwards, and a run it meddled with ends with status 0 only
// when that holds for the new log or the backup; the one moment out of reach is a
// write through a held handle at or after the delete of the pre-run copy, whose
// name is then gone. A file another program saves under the log's name is never
// lost.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/log_reader.h"
#include "logfile/text_file.h"
#include "run/run.h"
#include "base/settings.h"
#include "run/command_line.h"
#include "support/entries.h"
#include "support/log_model.h"
#include "support/memory_io.h"

namespace {

using test_support::band_of;
using test_support::fs;
using test_support::io_call;
using test_support::log_model;
using test_support::log_piece;
using test_support::memory_file;

constexpr uint32_t log_mode = 0640;
constexpr std::string_view backup_before_run = "the backup of an earlier run\r\n";
constexpr std::string_view temporary_before_run = "left by an earlier run\r\n";

struct input_bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  std::string_view rest() const {
    return std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
  }
};

constexpr std::string_view base_chars = "0123456789CNMcnm";
constexpr std::string_view offset_chars = "0123456789@L!\"#$%&'()l";

std::string spec_pair(input_bytes& in) {
  std::string pair{base_chars[in.next() % base_chars.size()],
                   offset_chars[in.next() % offset_chars.size()]};
  if (pair == "00") pair[1] = '1';
  return pair;
}

struct log_name {
  const char* argument;
  const char* log;
  const char* temporary;
  const char* backup;
};

constexpr log_name log_names[] = {
    {"--", "LOG.TXT", "LETSEL$$.$T$", "$OG.TXT"},
    {"A", "A.TXT", "LETSEL$$.$T$", "$.TXT"},
    {"sub/contest", "sub/contest.TXT", "sub/LETSEL$$.$T$", "sub/$ontest.TXT"},
    {"C:\\LOGS\\X.LOG", "C:\\LOGS\\X.LOG", "C:\\LOGS\\LETSEL$$.$T$", "C:\\LOGS\\$.LOG"},
};

const column_layout& layout_of(bool wide) { return wide ? wide_layout : narrow_layout; }

char char_at(std::string_view piece, int pos) {
  return pos >= 0 && static_cast<size_t>(pos) < piece.size() ? piece[static_cast<size_t>(pos)] : ' ';
}

char letter_of(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

struct entry_seen {
  uint8_t band;
  char letter;
  std::string key;
};

// Checks the entries against the log and returns the new log they make.
std::string check_entries(const log_model& m, const std::vector<entry_seen>& entries) {
  fuzz::require(entries.size() == m.data_lines, "one entry per data line");
  const int key_length = settings.key_length;
  std::vector<const log_piece*> data;
  for (const log_piece& p : m.pieces)
    if (p.data) data.push_back(&p);

  std::map<int, std::string> taken;  // group -> letters given, each once
  for (size_t j = 0; j < entries.size(); ++j) {
    const entry_seen& e = entries[j];
    const std::string_view piece = m.piece(*data[j]);
    const column_layout& layout = layout_of(data[j]->wide);
    fuzz::require(e.band == band_of(piece.substr(static_cast<size_t>(layout.frequency_column))),
                  "the band of the frequency field");
    std::string key;
    for (int i = 0; i < key_length; ++i)
      key += char_at(piece, resolve_column(piece, settings.key_specs[key_length - 1 - i], layout));
    fuzz::require(e.key == key, "the key is what the specifiers select on the entry's line");
    if (e.letter == ' ') continue;
    fuzz::require(key.find(e.letter) != std::string::npos ||
                      key.find(static_cast<char>(e.letter - 'A' + 'a')) != std::string::npos,
                  "a letter comes from the entry's own key");
    fuzz::require(e.letter >= 'A' && e.letter <= 'Z', "letters are upper case");
    std::string& group = taken[settings.all_bands ? -1 : e.band];
    fuzz::require(group.find(e.letter) == std::string::npos, "no letter twice within a group");
    group += e.letter;
  }
  for (const entry_seen& e : entries) {
    if (e.letter != ' ') continue;
    const std::string& group = taken[settings.all_bands ? -1 : e.band];
    for (const char c : e.key)
      if (letter_of(c) != 0)
        fuzz::require(group.find(letter_of(c)) != std::string::npos,
                      "an entry is left blank only when its letters went to others");
  }

  const column_layout& write_layout = layout_of(m.wide_at_end);
  std::string out;
  size_t j = 0;
  for (const log_piece& p : m.pieces) {
    std::string line(m.piece(p));
    const bool line_feed = line.back() == '\n';
    if (line_feed) line.pop_back();
    if (p.data) {
      const int pos = resolve_column(m.piece(p), settings.write_spec, write_layout);
      if (pos >= 0 && static_cast<size_t>(pos) < line.size()) line[static_cast<size_t>(pos)] = entries[j].letter;
      ++j;
    }
    out += line;
    if (line_feed) out += "\r\n";
  }
  return out;
}

bool same_files(const std::map<std::string, memory_file>& a, const std::map<std::string, memory_file>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), k = b.begin(); i != a.end(); ++i, ++k)
    if (i->first != k->first || i->second.bytes != k->second.bytes || i->second.mode_bits != k->second.mode_bits)
      return false;
  return true;
}

const memory_file* find(const char* path) {
  const auto it = fs.files.find(path);
  return it == fs.files.end() ? nullptr : &it->second;
}

bool holds(const char* path, std::string_view bytes) {
  const memory_file* f = find(path);
  return f != nullptr && f->bytes == bytes && f->mode_bits == log_mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input_bytes in{data, size};
  const uint8_t flags = in.next();
  std::vector<std::string> args;
  if (flags & 0x01) args.emplace_back("-A");
  if (flags & 0x02) {
    std::string r = "-R";
    for (int n = in.next() % 7; n > 0; --n) r += spec_pair(in);
    args.push_back(r);
  }
  if (flags & 0x04) args.push_back("-W" + spec_pair(in));
  const bool backup_before = (flags & 0x08) != 0;
  const bool temporary_before = (flags & 0x10) != 0;
  const size_t read_size = (flags & 0x20) ? 1 + in.next() % 300 : 0;
  const bool injected = (flags & 0x40) != 0;
  const int kind = injected ? in.next() % static_cast<int>(io_call::count) : 0;
  const uint32_t call = injected ? 1 + in.next() % 16 : 0;
  const uint8_t name_byte = (flags & 0x80) ? in.next() : 0;
  const log_name& name = log_names[name_byte % 4];
  const bool odd_backup = (name_byte & 0x10) != 0;
  const bool meddled = (name_byte & 0x20) != 0;
  const bool held_open = (name_byte & 0x40) != 0;
  const uint8_t states = (name_byte & 0x80) ? in.next() : 0;
  const bool linked = (states & 0x01) != 0;
  const bool locked_elsewhere = (states & 0x02) != 0;
  const bool no_locks = (states & 0x04) != 0;
  const bool saving = meddled && (states & 0x10) != 0;
  const uint32_t meddle_at = meddled ? 1 + in.next() % 48 : 0;
  args.insert(args.begin(), name.argument);
  const std::string_view log_bytes = in.rest();

  // The three names the run works on: the log's, or, for a linked log, those
  // beside the file the link names.
  const std::string link_target = "real/T.TXT";
  const std::string link_directory = [&] {
    const std::string log(name.log);
    const size_t slash = log.rfind('/');
    return slash == std::string::npos ? std::string() : log.substr(0, slash + 1);
  }();
  const std::string real_log = linked ? link_directory + link_target : name.log;
  const std::string real_temporary = linked ? link_directory + "real/LETSEL$$.$T$" : name.temporary;
  const std::string real_backup = linked ? link_directory + "real/$.TXT" : name.backup;
  const char* const log_path = real_log.c_str();
  const char* const temporary_path = real_temporary.c_str();
  const char* const backup_path = real_backup.c_str();

  test_support::install_memory_io();
  fs.has_unnamed_files = (name_byte & 0x04) == 0;
  fs.copies = (name_byte & 0x08) == 0;
  fs.converts = (states & 0x20) == 0;
  fs.has_locks = !no_locks;
  fs.two_second_times = (states & 0x08) != 0;
  if (linked) test_support::make_link(name.log, link_target);
  fs.files[log_path] = memory_file{std::string(log_bytes), log_mode};
  fs.files[log_path].locked = locked_elsewhere;
  if (backup_before) fs.files[backup_path] = memory_file{std::string(backup_before_run), 0600};
  if (backup_before && odd_backup) fs.files[backup_path].regular = false;
  constexpr std::string_view meddle_line = "m another program\r\n";
  constexpr std::string_view saved_bytes = "saved by another program\r\n";
  constexpr uint64_t log_id = 7777;
  fs.files[log_path].id = log_id;
  bool fired = false, out_of_reach = false, saved_over_log = false, appended_before_delete = false;
  if (meddled) {
    fs.meddle_at = meddle_at;
    fs.meddle = [&](io_call call) {
      fired = true;
      if (saving) {
        // An editor's save: its file replaces whatever holds the name, the log as
        // read included, which is then the editor's to lose.
        const auto it = fs.files.find(log_path);
        saved_over_log = it != fs.files.end() && it->second.id == log_id;
        // Right before a delete, after the run's last look at what it deletes: a
        // file saved under that name then goes with it, and no program can tell.
        out_of_reach = call == io_call::remove;
        test_support::replace_as_another_program(log_path, std::string(saved_bytes));
        return;
      }
      // Written before the log is opened, the line is part of the log as read: after
      // a Ctrl-Z not part of its text, dropped as all text after it is; after a
      // last line without a line end, part of that line, which takes its letter.
      if (fs.calls[static_cast<int>(io_call::open_read)] == 0 &&
          (log_bytes.find('\x1a') != std::string_view::npos || (!log_bytes.empty() && log_bytes.back() != '\n')))
        out_of_reach = true;
      if (!held_open) {
        // Right before a delete, after the run's last look at the file: a failed
        // rewrite deletes its partial new log, the line appended to it with it.
        appended_before_delete = call == io_call::remove;
        test_support::append_as_another_program(log_path, std::string(meddle_line));
        return;
      }
      bool named = false;
      for (auto& [path, f] : fs.files)
        if (f.id == log_id) {
          test_support::append_as_another_program(path, std::string(meddle_line));
          named = true;
        }
      out_of_reach = out_of_reach || !named || call == io_call::remove;
    };
  }
  if (temporary_before) fs.files[temporary_path] = memory_file{std::string(temporary_before_run), 0600};
  if (read_size != 0) fs.read_size = read_size;
  if (injected) fs.fail_at[kind] = call;
  const std::map<std::string, memory_file> before = fs.files;
  // The lock another run holds is met unless the file system has none, or the
  // question fails (and the run goes on as where there are none).
  const bool lock_met = locked_elsewhere && !no_locks &&
                        !(injected && kind == static_cast<int>(io_call::lock) && call == 1);

  std::vector<const char*> argv{"letsel"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int returned = -1;
  test_support::watching_keys watch;
  const test_support::captured o = test_support::capture_output(
      [&] { returned = letsel_main(static_cast<int>(argv.size() - 1), argv.data()); });
  const int status = o.status == -1 ? returned : o.status;
  fuzz::require(o.out.empty(), "a run writes nothing on standard output");

  // The keys as the reader handed them over; the entries keep only their letters.
  std::vector<entry_seen> entries;
  fuzz::require(test_support::keys_seen.size() == entry_total, "one entry kept for each key read");
  entry_cursor cursor;
  for (const test_support::key_seen& k : test_support::keys_seen) {
    const entry_ref e = next_entry(cursor);
    fuzz::require(e.band == k.band, "the entries in file order, each with its band");
    entries.push_back(entry_seen{k.band, entry_letter(e), k.key});
  }
  const log_model m = test_support::model_log(log_bytes);

  // The link stays a link to the file it named.
  if (linked) {
    const memory_file* link = find(name.log);
    fuzz::require(link != nullptr && !link->regular && link->link_to == link_target, "a linked log's link stays");
  }
  // The names but the link's.
  const auto files_besides_link = [&] { return fs.files.size() - (linked ? 1u : 0u); };

  if (fired && saving) {
    bool saved_kept = false;
    for (const auto& [path, f] : fs.files) saved_kept = saved_kept || f.bytes == saved_bytes;
    fuzz::require(saved_kept || out_of_reach, "a file another program saves under the log's name is never lost");
    if (!saved_over_log && status == 1) {
      bool kept = false;
      for (const auto& [path, f] : fs.files) kept = kept || f.id == log_id;
      fuzz::require(kept, "the log as read stays under one of the names");
    }
    if (status == 0) fuzz::require(find(temporary_path) == nullptr, "a completed run leaves no temporary file");
    release_run();
    reset_settings();
    test_support::uninstall_memory_io();
    return 0;
  }

  if (fired) {
    // The log as read may hold the other program's line or not, and the letters
    // follow what was read; what must hold is that nothing is lost.
    bool line_kept = false;
    for (const auto& [path, f] : fs.files) line_kept = line_kept || f.bytes.find(meddle_line) != std::string::npos;
    const bool deleted_with_partial = appended_before_delete && status == 1 && !fs.has_unnamed_files;
    fuzz::require(line_kept || out_of_reach || deleted_with_partial,
                  "another program's line is under one of the names");
    if (status == 0 || status == 255) {
      fuzz::require(o.err.empty(), "a completed run writes no message");
      const memory_file* log_file = find(log_path);
      const memory_file* backup_file = find(backup_path);
      const memory_file* temporary_file = find(temporary_path);
      const auto has_line = [&](const memory_file* f) {
        return f != nullptr && f->bytes.find(meddle_line) != std::string::npos;
      };
      fuzz::require(has_line(log_file) || has_line(backup_file) || (status == 255 && has_line(temporary_file)) ||
                        out_of_reach,
                    "a run another program wrote to completes only with its line in the new log or the backup");
    } else {
      fuzz::require(status == 1, "a failure ends with status 1");
      const bool keeps_read = [&] {
        for (const auto& [path, f] : fs.files)
          if (f.bytes == log_bytes || f.bytes == std::string(log_bytes) + std::string(meddle_line)) return true;
        return false;
      }();
      fuzz::require(keeps_read, "the log as read stays under one of the names");
    }
    release_run();
    reset_settings();
    test_support::uninstall_memory_io();
    return 0;
  }

  const memory_file* backup = find(backup_path);
  if (status == 0 || status == 255) {
    fuzz::require(o.err.empty(), "a completed run writes no message");
    fuzz::require(m.code == 0 && !temporary_before, "a run completes only on a log that reads");
    fuzz::require(!lock_met, "a run completes only where no other run holds the log");
    fuzz::require(holds(log_path, check_entries(m, entries)), "the new log under the log's name");
    // With a failing sync the pre-run copy must stay under the temporary name (the
    // failure rules below), so a sync that happens at all happens before it goes.
    fuzz::require(fs.calls[static_cast<int>(io_call::sync)] >= 1, "the new log is synced");
    if (backup_before && odd_backup) {
      fuzz::require(status == 255 && backup != nullptr && !backup->regular,
                    "what is no regular file under the backup name is no backup: the copy stays");
    } else if (backup_before) {
      fuzz::require(backup != nullptr && backup->bytes == backup_before_run, "an older backup is kept");
    } else {
      fuzz::require((backup == nullptr && injected) || holds(backup_path, log_bytes),
                    "the first run keeps the log as read as the backup");
    }
    if (status == 0) {
      fuzz::require(find(temporary_path) == nullptr, "a completed run leaves no temporary file");
      fuzz::require(files_besides_link() == (backup != nullptr ? 2u : 1u), "no other file");
    } else {
      fuzz::require((injected || (backup_before && odd_backup)) && holds(temporary_path, log_bytes),
                    "status 255 only when the pre-run copy stays under the temporary name");
      fuzz::require(files_besides_link() == (backup != nullptr ? 3u : 2u), "no other file");
    }
  } else {
    fuzz::require(status == 1, "a failure ends with status 1");
    const int code = o.code;
    const bool injected_code = injected && (code == 10 || code == 11);
    const bool lock_code = lock_met && code == 10;
    if (m.code != 0) {
      fuzz::require(code == m.code || injected_code || lock_code, "the code of the first bad data line");
    } else if (temporary_before) {
      fuzz::require(code == 10 || injected_code, "a temporary file stops the run with code 10");
    } else {
      fuzz::require(injected_code || lock_code, "a log that reads fails only when a file operation fails");
    }
    if (lock_met) fuzz::require(same_files(before, fs.files), "a log another run holds is left alone");

    if (!same_files(before, fs.files)) {
      fuzz::require(m.code == 0 && !temporary_before, "nothing changes before the log is read whole");
      const std::string new_log = check_entries(m, entries);
      const memory_file* partial = find(log_path);
      // A first run that failed to make its names durable, or to close its new
      // log, after the pre-run copy took the backup name.
      const bool done_but_synced =
          !backup_before && injected && partial != nullptr && partial->bytes == new_log &&
          find(temporary_path) == nullptr && holds(backup_path, log_bytes);
      if (done_but_synced) {
        fuzz::require(files_besides_link() == 2u, "no other file");
      } else {
        fuzz::require(holds(temporary_path, log_bytes), "the log as read under the temporary name");
        fuzz::require(partial == nullptr || new_log.compare(0, partial->bytes.size(), partial->bytes) == 0,
                      "the log's name holds the new log from its start, or nothing");
        fuzz::require(partial == nullptr || partial->bytes.size() <= new_log.size(), "no more than the new log");
        fuzz::require(backup_before ? backup != nullptr && backup->bytes == backup_before_run : backup == nullptr,
                      "the backup stays as it was");
        fuzz::require(files_besides_link() == 1u + (partial != nullptr) + (backup != nullptr), "no other file");
      }
    }
  }
  release_run();
  reset_settings();
  test_support::uninstall_memory_io();
  return 0;
}
