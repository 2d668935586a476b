// Sets of (name, inode, device) triples, kept in a hash table built with the
// functions of hash-triple.h. The copy engine uses them to know which destinations
// it created in this run and which sources it has already seen.
//
// A set keeps no copy of a name: it holds the caller's, which must stay valid as
// long as the set (a command-line argument does; the sets live until exit). So the
// set of created destinations, whose destinations all lie in the one target
// directory, knows each by its last component alone, which is the last component of
// the source operand: a placed file costs it one small entry and no name.
#ifndef TARVEL_FILE_SET_H
#define TARVEL_FILE_SET_H

#include <sys/stat.h>

#include "hash.h"

// Add FILE with the inode and device of STATS to HT; an equal triple already there is
// kept. HT holds FILE itself, not a copy, from now on. A null HT does nothing. Memory
// exhaustion ends the process.
void record_file(Hash_table *ht, char const *file, struct stat const *stats);

// Whether HT holds a triple equal to FILE with the inode and device of STATS.
// FILE is only read. A null HT holds nothing.
bool seen_file(Hash_table const *ht, char const *file, struct stat const *stats);

#endif
