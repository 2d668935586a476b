// The numbered backups among a directory's entries: for every file that has
// any, the highest number, kept as digits so that numbers have no limit. The
// backup-name module reads each directory into one of these once per run;
// the result does not depend on the order in which the entries are read.
#ifndef TARVEL_BACKUP_VERSIONS_H
#define TARVEL_BACKUP_VERSIONS_H

#include <string>
#include <unordered_map>

struct backup_versions {
  std::unordered_map<std::string, std::string> highest;  // file name -> digits
};

// Take the directory entry NAME into VERSIONS if it is a numbered backup: a
// file name, ".~", a number without leading zeros and a single "~" that ends
// the entry. Any other entry is left out.
void note_backup_entry(backup_versions *versions, char const *name);

// The number of the next numbered backup of the file named BASE: one above
// its highest, or empty when it has none yet.
std::string next_backup_version(backup_versions const &versions, std::string const &base);

#endif
