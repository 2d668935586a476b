// Sets of (name, inode, device) triples, kept in a hash table built with the
// functions of hash-triple.h. The copy engine uses them to know which destinations
// it created in this run and which sources it has already seen.
#ifndef TARVEL_FILE_SET_H
#define TARVEL_FILE_SET_H

#include <sys/stat.h>

#include "hash.h"

// Add FILE with the inode and device of STATS to HT; an equal triple already there is
// kept. A null HT does nothing. Memory exhaustion ends the process.
void record_file(Hash_table *ht, char const *file, struct stat const *stats);

// Whether HT holds a triple equal to FILE with the inode and device of STATS.
// A null HT holds nothing.
bool seen_file(Hash_table const *ht, char const *file, struct stat const *stats);

#endif
