#include "logfile/log_rewriter.h"

#include "logfile/column_spec.h"
#include "logfile/log_entry.h"
#include "logfile/text_file.h"
#include "run/errors.h"
#include "run/file_io.h"
#include "run/settings.h"

void rewrite_log(const char* source, const char* target) {
  uint32_t mode_bits = 0;
  const int in = io->open_read(source, &mode_bits);
  if (in < 0) fail(10);
  open_text_input(in);
  const int out = io->create(target, mode_bits);
  if (out < 0) fail(10);
  open_text_output(out);

  const log_entry* cursor = entry_list;
  std::string_view line;
  while (read_piece(line)) {
    if (line[0] == 'm') {
      write_piece(line, -1, ' ');
      continue;
    }
    if (cursor == nullptr) fail(5);
    write_piece(line, resolve_column(line, settings.write_spec), cursor->letter);
    cursor = cursor->next;
  }
  const bool failed = text_input_failed();
  close_text_input();
  if (failed) fail(10);
  close_text_output();
}
