/*
 * Loads a colon-separated id file into memory and finds entries by name. The whole file is read
 * first, then cut into lines; each non-empty line must pass the field and id checks before its
 * entry joins the database. Reading stops at the first malformed line, and entries taken before it
 * stay in the database.
 */
#include "id-database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "safe-read.h"

namespace {

// Largest id a line may give: the same bound as a numeric -o or -g.
uintmax_t const max_id = 2147483647;

// Whether TEXT is a decimal id no larger than max_id; its value in *ID.
bool read_id(std::string const &text, uintmax_t *id) {
  // Ten digits are as many as max_id has, so the sum below cannot overflow; leading zeros count
  // towards the ten.
  if (text.empty() || text.size() > 10)
    return false;
  uintmax_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uintmax_t>(c - '0');
  }
  if (value > max_id)
    return false;
  *id = value;
  return true;
}

// Take LINE (without its newline) into DB. False when it is malformed.
bool take_line(std::string const &line, int n_fields, id_database *db) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t colon = line.find(':', at);
    // An empty field counts too: "a:x:5:" gives four fields, the last one empty.
    fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos)
      break;
    at = colon + 1;
  }
  id_entry entry;
  // The count is tested first because fields[2] must exist, so N_FIELDS has to be at least 3.
  if (static_cast<int>(fields.size()) != n_fields || fields[0].empty() ||
      fields[0].find('\0') != std::string::npos || !read_id(fields[2], &entry.id))
    return false;
  entry.name = fields[0];
  db->entries.push_back(std::move(entry));
  return true;
}

}  // namespace

int id_database_read(char const *file, int n_fields, id_database *db, unsigned long *bad_line) {
  int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n_read = safe_read(fd, buffer, sizeof buffer);
    if (n_read < 0) {
      int saved_errno = errno;
      close(fd);
      errno = saved_errno;
      return -1;
    }
    if (n_read == 0)
      break;
    text.append(buffer, static_cast<size_t>(n_read));
  }
  close(fd);

  unsigned long line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline is taken too; AT then passes the end and the loop stops.
    if (end == std::string::npos)
      end = text.size();
    line_number++;
    std::string line = text.substr(at, end - at);
    // Empty lines are skipped but still counted, so *BAD_LINE matches the file's own numbering.
    if (!line.empty() && !take_line(line, n_fields, db)) {
      *bad_line = line_number;
      errno = EINVAL;
      return -1;
    }
    at = end + 1;
  }
  return 0;
}

// With duplicate names the first line wins. The result points into DB's entries.
id_entry const *id_database_find(id_database const *db, char const *name) {
  for (id_entry const &entry : db->entries)
    if (entry.name == name)
      return &entry;
  return nullptr;
}
