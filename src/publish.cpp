#include "publish.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "basename.h"
#include "copy-backup.h"
#include "copy.h"
#include "error.h"
#include "file-set.h"
#include "i18n.h"
#include "open-safer.h"
#include "quotearg.h"
#include "xmalloc.h"

namespace {

// Length of the random part of the hidden name of an atomic copy.
constexpr size_t temp_name_random = 12;

// How often a hidden name is drawn again when it is taken.
constexpr int temp_name_attempts = 100;

// A fresh hidden name for an atomic copy of DST_NAME, in its directory:
// ".tarvel-" and random letters and digits. Newly allocated.
char *temp_name_for(char const *dst_name) {
  static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random_bytes[temp_name_random];
  if (getrandom(random_bytes, sizeof random_bytes, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof random_bytes)) {
    // Without the kernel's randomness the exclusive creation still keeps
    // names apart; this only makes collisions rarer.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                    static_cast<uint64_t>(now.tv_sec);
    for (unsigned char &byte : random_bytes) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  size_t dir_part = static_cast<size_t>(last_component(dst_name) - dst_name);
  static char const prefix[] = ".tarvel-";
  char *name = static_cast<char *>(xmalloc(dir_part + sizeof prefix + temp_name_random));
  memcpy(name, dst_name, dir_part);
  memcpy(name + dir_part, prefix, sizeof prefix - 1);
  char *p = name + dir_part + sizeof prefix - 1;
  for (unsigned char byte : random_bytes) {
    *p++ = alphabet[byte % (sizeof alphabet - 1)];
  }
  *p = '\0';
  return name;
}

// Give the file open on FD the name NAME, which must be free. Returns 0, or
// -1 with errno.
int link_descriptor(int fd, char const *name) {
  // Linking the descriptor itself needs a privilege; linking the process's
  // view of it in /proc does not.
  if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno == EEXIST) {
    return -1;
  }
  char proc_name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
  snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc_name, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// Give the unnamed copy on FD a fresh hidden name beside DST_NAME, left in
// *TEMP_NAME. Returns 0, or -1 with errno.
int name_unnamed_copy(int fd, char const *dst_name, char **temp_name) {
  for (int attempt = 1;; attempt++) {
    char *name = temp_name_for(dst_name);
    if (link_descriptor(fd, name) == 0) {
      *temp_name = name;
      return 0;
    }
    int link_errno = errno;
    free(name);
    if (link_errno != EEXIST || attempt == temp_name_attempts) {
      errno = link_errno;
      return -1;
    }
  }
}

void release_copy(struct placed_copy *copy) {
  free(copy->temp_name);
  copy->temp_name = nullptr;
  free(copy->backup_name);
  copy->backup_name = nullptr;
  copy->atomic = false;
}

}  // namespace

int create_temporary(char const *dst_name, bool need_name, mode_t mode, char **temp_name) {
  *temp_name = nullptr;
  if (!need_name) {
    size_t dir_part = static_cast<size_t>(last_component(dst_name) - dst_name);
    char *dir = dir_part == 0 ? xstrdup(".") : static_cast<char *>(xmemdup(dst_name, dir_part + 1));
    dir[dir_part == 0 ? 1 : dir_part] = '\0';
    int fd = open_safer(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    free(dir);
    if (0 <= fd) {
      return fd;
    }
    // A file system without unnamed files, or a failure that the named
    // creation then meets and reports itself.
  }
  for (int attempt = 1;; attempt++) {
    char *name = temp_name_for(dst_name);
    int fd = open_safer(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (0 <= fd) {
      *temp_name = name;
      return fd;
    }
    int open_errno = errno;
    free(name);
    if (open_errno != EEXIST || attempt == temp_name_attempts) {
      error(0, open_errno, _("cannot create regular file %s"), quote(dst_name));
      return -1;
    }
  }
}

bool publish_copy(char const *dst_name, struct placed_copy *copy, struct cp_options const *x) {
  if (!copy->atomic) {
    return true;
  }

  std::unique_ptr<char, free_deleter> backup_made;
  if (copy->make_backup) {
    std::unique_ptr<char, free_deleter> backup_name(copy->backup_name);
    copy->backup_name = nullptr;
    if (!make_backup_file(dst_name, copy->src_name, &copy->src_sb, x, &backup_name,
                          copy->backup_kind, &backup_made, true)) {
      discard_copy(copy);
      return false;
    }
  }

  // Where nothing was, the unnamed copy can take the name directly; the
  // link fails rather than replace a file that appeared meanwhile.
  int result = 0;
  bool published = false;
  if (!copy->temp_name && !copy->dst_existed) {
    published = link_descriptor(copy->desc, dst_name) == 0;
    if (!published && errno != EEXIST) {
      result = -1;
    }
  }
  if (!published && result == 0) {
    if (!copy->temp_name) {
      result = name_unnamed_copy(copy->desc, dst_name, &copy->temp_name);
    }
    // The one step: the name goes from the old file to the new one.
    if (result == 0) {
      result = rename(copy->temp_name, dst_name);
    }
  }
  if (result != 0) {
    error(0, errno, _("cannot replace %s"), quote(dst_name));
    if (backup_made) {
      unlink(backup_made.get());
      forget_backup_versions(dst_name);
    }
    discard_copy(copy);
    return false;
  }

  if (x->dest_info) {
    struct stat sb;
    if (fstat(copy->desc, &sb) == 0) {
      record_file(x->dest_info, last_component(copy->src_name), &sb);
    }
  }
  release_copy(copy);
  return true;
}

void discard_copy(struct placed_copy *copy) {
  if (copy->atomic && copy->temp_name) {
    unlink(copy->temp_name);
  }
  release_copy(copy);
}
