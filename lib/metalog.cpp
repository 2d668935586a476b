// The metalog: the real path a line records, the mtree line of an entry, and appending it
// under an exclusive lock.
#include "metalog.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "full-write.h"
#include "open-safer.h"
#include "same.h"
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

// Whether BYTE is written as an escape: a space ends a field, a newline ends
// the line, '#' starts a comment, '\\' starts an escape, and a name with '*',
// '?' or '[' is a pattern to a reader, which would match other files too.
bool needs_escape(unsigned char byte) {
  return byte < '!' || byte > '~' || byte == '\\' || byte == '#' || byte == '*' || byte == '?' ||
         byte == '[';
}

// Append S to T with the bytes that would break the line's syntax or be
// unreadable written as a backslash and three octal digits.
void append_escaped(struct text *t, char const *s) {
  for (unsigned char const *p = reinterpret_cast<unsigned char const *>(s); *p; p++) {
    if (!needs_escape(*p)) {
      text_append(t, reinterpret_cast<char const *>(p), 1);
    } else {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", *p);
      text_append(t, octal, 4);
    }
  }
}

// The components of the absolute name NAME, without empty ones. Returns false
// when NAME is not absolute or has a "." or ".." component.
bool real_components(char const *name, std::vector<std::string_view> *components) {
  if (name[0] != '/')
    return false;
  std::string_view rest(name);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (component == "." || component == "..")
      return false;
    if (!component.empty())
      components->push_back(component);
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// An owned descriptor, closed when it goes; the walk up the tree moves from
// one to the next without leaking any on an early return.
struct dir_desc {
  int fd = -1;
  explicit dir_desc(int f) : fd(f) {}
  dir_desc(dir_desc const &) = delete;
  dir_desc &operator=(dir_desc const &) = delete;
  ~dir_desc() {
    if (fd >= 0)
      close(fd);
  }
};

// The text of /proc/self/fd/FD when it names the directory with status
// DIR_SB, or null. The text is of no use when /proc is not mounted, when it
// is a path of another mount namespace or root, when the directory was moved
// since, and when it was removed: the kernel then adds " (deleted)", and a
// directory of that name may even exist. Only a text that leads back to the
// very directory is taken.
char *path_from_proc(int fd, struct stat const *dir_sb) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  size_t size = 256;
  char *target = nullptr;
  for (;;) {
    target = static_cast<char *>(xrealloc(target, size));
    ssize_t n = readlink(link, target, size);
    if (n < 0) {
      free(target);
      return nullptr;
    }
    if (static_cast<size_t>(n) < size) {
      target[n] = '\0';
      break;
    }
    size *= 2;
  }
  struct stat named_sb;
  std::vector<std::string_view> components;
  if (real_components(target, &components) && stat(target, &named_sb) == 0 &&
      same_inode(named_sb, *dir_sb))
    return target;
  free(target);
  return nullptr;
}

// The name of the directory with status CHILD_SB in the directory open on
// PARENT_FD, in *NAME. Returns false with errno set; ENOENT when it is not
// there (it was moved or removed).
bool name_in_parent(int parent_fd, struct stat const *child_sb, std::string *name) {
  int list_fd = dup(parent_fd);
  if (list_fd < 0)
    return false;
  DIR *dir = fdopendir(list_fd);
  if (!dir) {
    int saved_errno = errno;
    close(list_fd);
    errno = saved_errno;
    return false;
  }
  rewinddir(dir);
  bool found = false;
  errno = 0;
  while (struct dirent const *entry = readdir(dir)) {
    char const *entry_name = entry->d_name;
    if (strcmp(entry_name, ".") == 0 || strcmp(entry_name, "..") == 0)
      continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
      continue;
    // The entry's own inode number is that of the directory below a mount
    // point, not of what is mounted there, so each candidate is looked at.
    struct stat entry_sb;
    if (fstatat(parent_fd, entry_name, &entry_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(entry_sb, *child_sb)) {
      name->assign(entry_name);
      found = true;
      break;
    }
    errno = 0;
  }
  int saved_errno = found ? 0 : errno != 0 ? errno : ENOENT;
  closedir(dir);
  errno = saved_errno;
  return found;
}

// The real path of the directory with status DIR_SB open on FD, found by
// going up through ".." until a directory is its own parent (the root), and
// looking for each directory by its device and inode in its parent.
char *path_by_walking_up(int fd, struct stat const *dir_sb) {
  std::vector<std::string> names;  // from the directory up
  struct stat child_sb = *dir_sb;
  dir_desc child(-1);
  int child_fd = fd;
  for (;;) {
    dir_desc parent(openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent_sb;
    if (parent.fd < 0 || fstat(parent.fd, &parent_sb) != 0)
      return nullptr;
    if (same_inode(parent_sb, child_sb))
      break;
    std::string name;
    if (!name_in_parent(parent.fd, &child_sb, &name))
      return nullptr;
    names.push_back(std::move(name));
    std::swap(child.fd, parent.fd);
    child_fd = child.fd;
    child_sb = parent_sb;
  }

  struct text path;
  if (names.empty())
    text_append(&path, "/", 1);
  for (size_t i = names.size(); i > 0; i--) {
    text_append(&path, "/", 1);
    text_append(&path, names[i - 1].data(), names[i - 1].size());
  }
  return text_release(&path);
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

char *metalog_relative_path(char const *dir, char const *base, char const *destdir, bool *outside) {
  std::vector<std::string_view> place;
  std::vector<std::string_view> top;
  std::string_view base_name = base ? base : "";
  if (!real_components(dir, &place) || !real_components(destdir ? destdir : "/", &top) ||
      base_name == "." || base_name == ".." || base_name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return nullptr;
  }
  if (!base_name.empty())
    place.push_back(base_name);

  *outside = place.size() < top.size() || !std::equal(top.begin(), top.end(), place.begin());
  size_t first = *outside ? 0 : top.size();
  struct text result;
  if (!*outside)
    text_append(&result, ".", 1);
  else if (place.empty())
    text_append(&result, "/", 1);
  for (size_t i = first; i < place.size(); i++) {
    text_append(&result, "/", 1);
    text_append(&result, place[i].data(), place[i].size());
  }
  return text_release(&result);
}

char *metalog_directory_path(int dir_fd) {
  struct stat dir_sb;
  if (fstat(dir_fd, &dir_sb) != 0)
    return nullptr;
  if (!S_ISDIR(dir_sb.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  // A removed directory is in no parent, so the walk ends in ENOENT for it.
  char *path = path_from_proc(dir_fd, &dir_sb);
  return path ? path : path_by_walking_up(dir_fd, &dir_sb);
}

char *metalog_line(char const *path, struct metalog_entry const *entry) {
  struct text line;
  char number[64];

  append_escaped(&line, path);
  text_append_str(&line, entry->link ? " type=link" : entry->is_dir ? " type=dir" : " type=file");

  if (char const *name = entry->uname ? entry->uname : user_name(entry->uid)) {
    text_append_str(&line, " uname=");
    append_escaped(&line, name);
  } else {
    snprintf(number, sizeof number, " uid=%ju", static_cast<uintmax_t>(entry->uid));
    text_append_str(&line, number);
  }
  if (char const *name = entry->gname ? entry->gname : group_name(entry->gid)) {
    text_append_str(&line, " gname=");
    append_escaped(&line, name);
  } else {
    snprintf(number, sizeof number, " gid=%ju", static_cast<uintmax_t>(entry->gid));
    text_append_str(&line, number);
  }

  // A leading 0 and at least three more digits: 0644, 0755, 04755.
  snprintf(number, sizeof number, " mode=0%03o", static_cast<unsigned>(entry->mode & 07777));
  text_append_str(&line, number);

  if (entry->link) {
    text_append_str(&line, " link=");
    append_escaped(&line, entry->link);
  } else if (!entry->is_dir) {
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

int metalog_open(char const *file, mode_t mode, bool *not_regular) {
  *not_regular = false;
  // Without O_NONBLOCK a FIFO with no reader would hold the open forever;
  // with it, the open fails with ENXIO, as it does for a socket. A device is
  // opened (O_NOCTTY: a terminal does not become ours) only to be refused.
  int fd =
      open_safer(file, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == ENXIO) {
      *not_regular = true;
      errno = EINVAL;
    }
    return -1;
  }
  struct stat sb;
  int flags = fstat(fd, &sb) == 0 ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || !S_ISREG(sb.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int saved_errno = errno;
    close(fd);
    *not_regular = flags >= 0 && !S_ISREG(sb.st_mode);
    errno = *not_regular ? EINVAL : saved_errno;
    return -1;
  }
  return fd;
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
