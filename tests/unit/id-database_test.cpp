// Reading a target system's passwd and group files: the entries in their
// order, and the number of the first malformed line.
#include "id-database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "scratch.h"

namespace {

// Parses small account files written into a scratch directory and checks what comes back. A case's
// content goes through write to one fixed path, which id_database_read then opens; the tests look
// at the entry found by name, or at the -1, errno and line number left by a failure. Each write
// replaces the content of the case before.
class IdDatabase : public ScratchFixture {
 protected:
  std::string write(std::string const &content) {
    std::string const file = path("db");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the content is in the file before its path is returned.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }
};

TEST_F(IdDatabase, ReadsNamesAndIdsOfBothFormats) {
  struct Case {
    char const *what;
    std::string content;
    int n_fields;
    char const *name;  // looked up
    uintmax_t id;
  } const cases[] = {
      {"passwd line", "root:x:0:0:root:/root:/bin/sh\n_chrony:x:104:110::/:/bin/false\n",
       passwd_fields, "_chrony", 104},
      {"group line with members", "wheel:x:10:alice,bob\n", group_fields, "wheel", 10},
      {"last line without a newline", "a:x:1:\nb:x:2:", group_fields, "b", 2},
      {"empty lines skipped", "\n\nlp:x:7:\n\n", group_fields, "lp", 7},
      {"first of two entries of one name", "d:x:5:\nd:x:6:\n", group_fields, "d", 5},
      {"largest id", "big:x:2147483647:\n", group_fields, "big", 2147483647},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    id_database db;
    unsigned long bad_line = 0;
    ASSERT_EQ(id_database_read(write(c.content).c_str(), c.n_fields, &db, &bad_line), 0);
    id_entry const *entry = id_database_find(&db, c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, c.id);
    EXPECT_EQ(id_database_find(&db, "nosuchname"), nullptr);
  }
}

TEST_F(IdDatabase, MalformedLineIsRefusedWithItsNumber) {
  struct Case {
    char const *what;
    // A std::string rather than a C string, so that a case can carry a NUL byte inside a line.
    std::string content;
    // Lines count from 1 and empty ones count too: in "\n\nbad\n" the malformed line is 3.
    unsigned long line;
  } const cases[] = {
      {"too few fields", "a:x:1:\nb:x:2\n", 2},
      {"too many fields", "a:x:1::\n", 1},
      {"empty name", ":x:1:\n", 1},
      {"empty id", "a:x::\n", 1},
      {"negative id", "a:x:-1:\n", 1},
      {"id with letters", "a:x:1e3:\n", 1},
      {"id past the largest", "a:x:2147483648:\n", 1},
      {"name with a NUL byte", std::string("ok:x:1:\nn\0m:x:2:\n", 18), 2},
      {"line after empty lines", "\n\nbad\n", 3},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    id_database db;
    unsigned long bad_line = 0;
    errno = 0;
    EXPECT_EQ(id_database_read(write(c.content).c_str(), group_fields, &db, &bad_line), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(bad_line, c.line);
  }
}

TEST_F(IdDatabase, MissingFileGivesTheOpenError) {
  id_database db;
  unsigned long bad_line = 0;
  EXPECT_EQ(id_database_read(path("none").c_str(), passwd_fields, &db, &bad_line), -1);
  EXPECT_EQ(errno, ENOENT);
  // No line was reached, so the number stays 0, which no malformed line can have.
  EXPECT_EQ(bad_line, 0u);
}

}  // namespace
