// The new log made while the log is read, in one pass, as an unnamed file.
//
// Where the file system has unnamed files, the new log is made in the log's
// directory as one while the reader goes through the log: the text-mode form of
// the log, with every data line's write position still holding the byte as read.
// For as long as the log's lines are their own bytes in text mode (CR LF line
// ends, no other CR, no line longer than a piece) the system copies the file
// itself, never further than the reader has read, so that it stops at a Ctrl-Z
// that ends the text; from the first line that is not (from the start for a log
// of LF line ends or lone CRs), or where the system cannot copy, a converter on
// the copy's thread makes the text-mode form from the log's bytes, just as far;
// where that cannot run either, the reader's pieces are written out.
// After the allocation only the write positions whose byte changes are written.
// The unnamed file takes the log's name only after the run holds the temporary
// name, so a failure before then changes nothing at all.
// Always: the new log's bytes up to text_output_offset() are the text-mode form
// of the pieces handed in so far, whether copied or written; one record of about
// two bytes per data line says where its write position lies and what it holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/file_io.h"
#include "logfile/text_file.h"

// Starts the new log beside the log at path, which is open as log_handle and was
// stamped as like, for the reader to feed; input is the reader's, which tells how
// far the text is read. False, with nothing started, where the
// platform or the file system has no unnamed files; the run then takes the way
// with a temporary copy. Ends the run with code 10 when the unnamed file cannot
// be made for any other reason.
bool begin_new_log(const char* path, int log_handle, const file_stamp& like, const text_input& input);

// True while a new log is being made.
bool making_new_log();

// The next piece as read; as_raw when it is the file's own bytes in text mode
// (last_piece_as_raw). For a data line, write_pos is its write position in the
// layout in force (write_position in line_rules.h), -1 for none.
void new_log_piece(std::string_view piece, bool as_raw, bool data_line, int write_pos);

// At the end of the text: the system's copy or the converter stops at the text's
// end (a Ctrl-Z may end it before the end of the file) and syncs what it made, in
// the background. Ends the run with code 10 when a write failed.
void end_new_log_text();

// Waits for the system's copy, writes each entry's letter where it differs from
// the byte at its write position, syncs the file and checks that it holds exactly
// its bytes; returns its handle, unnamed still, for the caller to name and close.
// Ends the run with code 10 when the copy, its sync, a write, the sync or the
// stamp fails, with code 5 when the file holds other than its bytes.
int finish_new_log();

// Gives back whatever a new log being made holds: for a failure on the way, a
// harness that ends a run without ending the process, or a layout switch that
// moves the write positions of the data lines before it, which the new log has
// noted in the old layout (the run then takes the way with a temporary copy).
void drop_new_log();
