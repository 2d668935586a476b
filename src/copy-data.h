// Moving the data of a regular-file copy: the source open in a
// source_reader, whose first block is already read, into the new, empty
// destination. A large regular source is first offered to the file system to
// share its blocks (a clone); else the block already read is written and the
// rest moves inside the kernel where it can (copy_file_range, sendfile), a
// sparse source one data segment at a time so that its holes stay holes,
// with the zero-block scan and plain reads and writes where nothing better
// is offered. The system calls go through lib/transfer, which tests swap.
#ifndef TARVEL_COPY_DATA_H
#define TARVEL_COPY_DATA_H

#include <sys/types.h>

#include <cstddef>

struct source_reader;

// One read into BUF, retried when interrupted. Returns the count or -1 after
// a diagnostic.
ssize_t read_block(int src_fd, char *buf, size_t n_wanted, char const *src_name);

// Move all of SRC's data into the new, empty DEST_DESC, on device DEST_DEV (0:
// not known, and then a clone is simply tried).
// A regular source on the same file system is offered to it to share its
// blocks where that is faster than copying them (see clone_threshold; the
// first read was then kept to 4 KiB), or, on a file system whose clones have
// not been measured, when it has more than the block open_source read; a
// source that is mostly holes never is, since its few data segments cost
// less. A successful clone leaves the copy exactly the source's data and
// holes, whatever the first read saw. A refused clone leaves the copy empty;
// one that failed partway leaves at most some of the source's own blocks in
// place, which the copy below writes over with the same data, and a real
// error meets that copy too, which reports it with the file it concerns.
// DIGEST, when not null, receives the SHA-256 of the copy's data: hashed as
// it passes through the program, or read back from the copy where a clone or
// the kernel moved any of it. A dense source of 8 MiB or more that is not
// cloned then goes by reads and writes instead of inside the kernel, each
// block hashed in a second thread while the next one is copied; a large copy
// read back is read the same way. The thread is joined before the return.
// Returns false after a diagnostic.
bool copy_data(source_reader *src, int dest_desc, dev_t dest_dev, char const *src_name,
               char const *dst_name, unsigned char *digest);

#endif
