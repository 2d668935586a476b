// Whole files for the unit tests: what a file holds, read in one call, and a
// file made to hold given bytes. The end-to-end tests have their own, relative
// to their scratch directory (tests/cli/harness.h).
#ifndef TARVEL_TESTS_SUPPORT_WHOLE_FILE_H
#define TARVEL_TESTS_SUPPORT_WHOLE_FILE_H

#include <string>

// Every byte of the file PATH, or "<missing>" when it cannot be opened.
std::string read_file(std::string const &path);

// Make PATH hold exactly DATA: created with mode 0644 (less the umask) when
// missing, else emptied first. Fails the running test when a step fails.
void write_file(std::string const &path, std::string const &data);

#endif
