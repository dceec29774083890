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

// A piece as the new log notes it where its bytes are the copy's or the
// converter's to make: how long it is in text mode, and for a data line its write
// position and the byte there as read.
struct piece_place {
  uint16_t length;     // written_length of the piece
  int16_t write_pos;   // as new_log_piece takes it; no_data_line for a mode line
  char held;           // the byte at write_pos, a blank for none
};
constexpr int16_t no_data_line = -2;

inline piece_place place_of(std::string_view piece, bool data_line, int write_pos) {
  return piece_place{static_cast<uint16_t>(written_length(piece)),
                     static_cast<int16_t>(data_line ? write_pos : no_data_line),
                     data_line && write_pos >= 0 ? piece[static_cast<size_t>(write_pos)] : ' '};
}

// Which pieces the new log takes as places (new_log_places) rather than by
// new_log_piece: none, until the first piece has decided how it is made and
// wherever its pieces are written out; while the system copies it, the pieces that
// are their own bytes in text mode (as_raw); while the converter makes it, all.
struct place_taking {
  bool raw;
  bool other;
};
place_taking new_log_takes_places();

// The next n pieces, each as new_log_piece takes it, in their order, where
// new_log_takes_places says so: a batch at a time, so that the records' end stays
// at hand from one to the next.
void new_log_places(const piece_place* places, size_t n);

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
