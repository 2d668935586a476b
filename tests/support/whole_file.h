// Whole files for the unit tests: what a file holds, read in one call, and a
// file made to hold given bytes, or random data between holes. The end-to-end tests have their own,
// relative to their scratch directory (tests/cli/harness.h).
#ifndef TARVEL_TESTS_SUPPORT_WHOLE_FILE_H
#define TARVEL_TESTS_SUPPORT_WHOLE_FILE_H

#include <sys/types.h>

#include <string>
#include <vector>

// Every byte of the file PATH, or "<missing>" when it cannot be opened.
std::string read_file(std::string const &path);

// Make PATH hold exactly DATA: created with mode 0644 (less the umask) when
// missing, else emptied first. Fails the running test when a step fails.
void write_file(std::string const &path, std::string const &data);

// N bytes from a generator seeded with SEED, never zero, so that no block of
// them looks like a hole.
std::string random_bytes(size_t n, unsigned seed);

// Make PATH SIZE bytes of holes with 64 KiB blocks of random_bytes at the
// given 64 KiB block numbers, written out so that the file system reports
// the layout from its extents. Fails the running test when a step fails.
void write_sparse_file(std::string const &path, off_t size, std::vector<off_t> const &data_blocks);

#endif
