// letsel: gives every entry of a radio log one letter of its own callsign, no
// letter twice within a band, and writes it into a fixed column of the log.
#include "base/file_io.h"
#include "run/command_line.h"

int main(int argc, char** argv) {
  claim_standard_handles();
  return letsel_main(argc, argv);
}
