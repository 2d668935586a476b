#include "metalog.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include "full-write.h"
#include "open-safer.h"
#include "xmalloc.h"

namespace {

// A growing string for the texts this module returns; the storage is handed
// to the caller by text_release.
struct text {
  char *buf = nullptr;
  size_t len = 0;
  size_t cap = 0;
};

void text_append(struct text *t, char const *s, size_t n) {
  if (t->cap - t->len <= n) {
    size_t cap = t->cap ? t->cap : 128;
    while (cap - t->len <= n)
      cap *= 2;
    t->buf = static_cast<char *>(xrealloc(t->buf, cap));
    t->cap = cap;
  }
  memcpy(t->buf + t->len, s, n);
  t->len += n;
  t->buf[t->len] = '\0';
}

void text_append_str(struct text *t, char const *s) {
  text_append(t, s, strlen(s));
}

char *text_release(struct text *t) {
  if (!t->buf)
    text_append(t, "", 0);
  return t->buf;
}

// Append the components of NAME to T, each after one '/', leaving out empty
// and "." components. A name with no other components adds nothing, so T
// holds "" for the root and "/a/b" otherwise.
void append_components(struct text *t, char const *name) {
  char const *p = name;
  while (*p) {
    while (*p == '/')
      p++;
    char const *end = p;
    while (*end && *end != '/')
      end++;
    size_t n = end - p;
    if (n > 0 && !(n == 1 && p[0] == '.')) {
      text_append(t, "/", 1);
      text_append(t, p, n);
    }
    p = end;
  }
}

// NAME as a normalised absolute name ("" for the root), joined to START_DIR
// when NAME is relative and START_DIR is known.
struct text normalised(char const *name, char const *start_dir) {
  struct text t;
  text_append(&t, "", 0);
  if (name[0] != '/' && start_dir)
    append_components(&t, start_dir);
  append_components(&t, name);
  return t;
}

// Append S to T with the bytes that would break the line's syntax or be
// unreadable written as a backslash and three octal digits: a space ends a
// field, a newline ends the line, '#' starts a comment and '\\' starts an
// escape.
void append_escaped(struct text *t, char const *s) {
  for (unsigned char const *p = reinterpret_cast<unsigned char const *>(s); *p; p++) {
    if ('!' <= *p && *p <= '~' && *p != '\\' && *p != '#') {
      text_append(t, reinterpret_cast<char const *>(p), 1);
    } else {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", *p);
      text_append(t, octal, 4);
    }
  }
}

// The last look-up of each database: a run places many files with the same
// owner and group, and each look-up may read a database file or ask a
// network service. NAME is null when the database did not know the id.
struct user_cache {
  bool valid = false;
  uid_t uid = 0;
  char *name = nullptr;
};
struct group_cache {
  bool valid = false;
  gid_t gid = 0;
  char *name = nullptr;
};
struct user_cache last_user;
struct group_cache last_group;

// The name of UID in the user database, or null when it has none.
char const *user_name(uid_t uid) {
  if (!last_user.valid || last_user.uid != uid) {
    struct passwd const *pw = getpwuid(uid);
    free(last_user.name);
    last_user.name = pw ? xstrdup(pw->pw_name) : nullptr;
    last_user.uid = uid;
    last_user.valid = true;
  }
  return last_user.name;
}

// The name of GID in the group database, or null when it has none.
char const *group_name(gid_t gid) {
  if (!last_group.valid || last_group.gid != gid) {
    struct group const *gr = getgrgid(gid);
    free(last_group.name);
    last_group.name = gr ? xstrdup(gr->gr_name) : nullptr;
    last_group.gid = gid;
    last_group.valid = true;
  }
  return last_group.name;
}

}  // namespace

char *metalog_path(char const *name, char const *start_dir, char const *destdir) {
  struct text full = normalised(name, start_dir);
  struct text result;
  if (name[0] != '/' && !start_dir) {
    // Nothing to place it against: it is taken as below DESTDIR already.
    text_append(&result, ".", 1);
    text_append(&result, full.buf, full.len);
    free(full.buf);
    return text_release(&result);
  }

  struct text top = normalised(destdir ? destdir : "/", start_dir);
  bool inside = strncmp(full.buf, top.buf, top.len) == 0 &&
                (full.buf[top.len] == '\0' || full.buf[top.len] == '/');
  if (inside) {
    text_append(&result, ".", 1);
    text_append(&result, full.buf + top.len, full.len - top.len);
  } else if (full.len == 0) {
    text_append(&result, "/", 1);  // only a destdir other than "/" leaves the root outside
  } else {
    text_append(&result, full.buf, full.len);
  }
  free(top.buf);
  free(full.buf);
  return text_release(&result);
}

char *metalog_line(char const *path, struct metalog_entry const *entry) {
  struct text line;
  char number[64];

  append_escaped(&line, path);
  text_append_str(&line, entry->is_dir ? " type=dir" : " type=file");

  if (char const *name = user_name(entry->uid)) {
    text_append_str(&line, " uname=");
    append_escaped(&line, name);
  } else {
    snprintf(number, sizeof number, " uid=%ju", static_cast<uintmax_t>(entry->uid));
    text_append_str(&line, number);
  }
  if (char const *name = group_name(entry->gid)) {
    text_append_str(&line, " gname=");
    append_escaped(&line, name);
  } else {
    snprintf(number, sizeof number, " gid=%ju", static_cast<uintmax_t>(entry->gid));
    text_append_str(&line, number);
  }

  // A leading 0 and at least three more digits: 0644, 0755, 04755.
  snprintf(number, sizeof number, " mode=0%03o", static_cast<unsigned>(entry->mode & 07777));
  text_append_str(&line, number);

  if (!entry->is_dir) {
    snprintf(number, sizeof number, " size=%jd", static_cast<intmax_t>(entry->size));
    text_append_str(&line, number);
    snprintf(number, sizeof number, " time=%jd.%09ld", static_cast<intmax_t>(entry->mtime.tv_sec),
             static_cast<long>(entry->mtime.tv_nsec));
    text_append_str(&line, number);
    static char const kDigits[] = "0123456789abcdef";
    char hex[64];
    for (int i = 0; i < 32; i++) {
      hex[2 * i] = kDigits[entry->sha256[i] >> 4];
      hex[2 * i + 1] = kDigits[entry->sha256[i] & 0xf];
    }
    text_append_str(&line, " sha256digest=");
    text_append(&line, hex, sizeof hex);
  }

  text_append(&line, "\n", 1);
  return text_release(&line);
}

int metalog_open(char const *file) {
  return open_safer(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

int metalog_append(int fd, char const *line, size_t len) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR)
      return -1;
  }

  int status = 0;
  size_t n_written = full_write(fd, line, len);
  if (n_written < len) {
    int saved_errno = errno;
    // Under the lock nobody else has appended, so the part of the line that
    // made it ends exactly at the offset the append left behind. Cutting it
    // off keeps every later line readable; a descriptor that cannot be cut
    // (not a regular file) keeps it.
    if (n_written > 0) {
      off_t end = lseek(fd, 0, SEEK_CUR);
      if (end >= static_cast<off_t>(n_written)) {
        int ignored = ftruncate(fd, end - static_cast<off_t>(n_written));
        (void)ignored;
      }
    }
    errno = saved_errno;
    status = -1;
  }

  // Closing the descriptor would release the lock too; a failing unlock
  // cannot lose the line.
  int saved_errno = errno;
  flock(fd, LOCK_UN);
  errno = saved_errno;
  return status;
}
