// Publishing a copy made under another name: the --atomic exchange and -s's private directory.
#include "publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
#include "dirname.h"
#include "error.h"
#include "file-has-acl.h"
#include "file-set.h"
#include "flush.h"
#include "i18n.h"
#include "open-safer.h"
#include "qset-acl.h"
#include "quotearg.h"
#include "rename-noreplace.h"
#include "same.h"
#include "set-id-links.h"
#include "xmalloc.h"

namespace {

// Length of the random part of a hidden name.
constexpr size_t hidden_name_random = 12;

// How often a hidden name is drawn again when it is taken.
constexpr int hidden_name_attempts = 100;

// How many hidden names' worth of random bytes are drawn from the kernel at
// once.
constexpr size_t random_names_per_draw = 32;

// Random bytes for hidden names, drawn a batch at a time: one call to the
// kernel for many files instead of one for each. A child process forgets
// what its parent drew, so that the two never make the same names; where
// that cannot be arranged, each name is drawn alone.
struct random_pool {
  unsigned char bytes[hidden_name_random * random_names_per_draw];
  size_t left = 0;  // bytes[0, left) are not used yet
  bool set_up = false;
  bool forgotten_in_children = false;
};
random_pool pool;

void forget_random_pool() {
  pool.left = 0;
}

// Fill OUT with hidden_name_random random bytes: the kernel's, else a
// generator seeded from the clock and the process id.
void draw_random(unsigned char *out) {
  if (!pool.set_up) {
    pool.set_up = true;
    pool.forgotten_in_children = pthread_atfork(nullptr, nullptr, forget_random_pool) == 0;
  }
  if (pool.left < hidden_name_random) {
    size_t const wanted = pool.forgotten_in_children ? sizeof pool.bytes : hidden_name_random;
    ssize_t got = getrandom(pool.bytes, wanted, GRND_NONBLOCK);
    pool.left = got < 0 ? 0 : static_cast<size_t>(got);
  }
  if (hidden_name_random <= pool.left) {
    pool.left -= hidden_name_random;
    memcpy(out, pool.bytes + pool.left, hidden_name_random);
    return;
  }
  // Without the kernel's randomness the exclusive creation still keeps
  // names apart; this only makes collisions rarer.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                  static_cast<uint64_t>(now.tv_sec);
  for (size_t i = 0; i < hidden_name_random; i++) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    out[i] = static_cast<unsigned char>(seed >> 56);
  }
}

// A fresh hidden name for a file or directory of this run beside a
// destination: ".tarvel-" and random letters and digits. Newly allocated.
char *hidden_name() {
  static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random_bytes[hidden_name_random];
  draw_random(random_bytes);
  static char const prefix[] = ".tarvel-";
  char *name = static_cast<char *>(xmalloc(sizeof prefix + hidden_name_random));
  memcpy(name, prefix, sizeof prefix - 1);
  char *p = name + sizeof prefix - 1;
  for (unsigned char byte : random_bytes) {
    *p++ = alphabet[byte % (sizeof alphabet - 1)];
  }
  *p = '\0';
  return name;
}

// Make something under a fresh hidden name with MAKE(name), which returns
// 0 or -1 with errno, drawing another name while the one drawn is taken. The
// name made is left in *NAME. Returns 0, or -1 with errno.
template <typename Make>
int make_hidden(Make make, char **name) {
  for (int attempt = 1;; attempt++) {
    char *candidate = hidden_name();
    if (make(candidate) == 0) {
      *name = candidate;
      return 0;
    }
    int make_errno = errno;
    free(candidate);
    if (make_errno != EEXIST || attempt == hidden_name_attempts) {
      errno = make_errno;
      return -1;
    }
  }
}

// Give the file FROM in the directory open on FROM_DIR a second link under a
// fresh hidden name in DIR_FD, left in *NAME. Returns 0, or -1 with errno.
int link_hidden(int from_dir, char const *from, int dir_fd, char **name) {
  return make_hidden(
      [&](char const *candidate) { return linkat(from_dir, from, dir_fd, candidate, 0); }, name);
}

// Move the file FROM in the directory open on FROM_DIR, without replacing
// anything, to a fresh hidden name in DIR_FD, left in *NAME. Returns 0, or -1
// with errno.
int move_hidden(int from_dir, char const *from, int dir_fd, char **name) {
  return make_hidden(
      [&](char const *candidate) { return renameat_noreplace(from_dir, from, dir_fd, candidate); },
      name);
}

// Whether ST is the status of a private directory: a directory of this
// program's user that nobody else may enter. Its access list is checked apart.
bool is_private_dir(struct stat const &st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Make a private directory beside the destination, in the directory open on
// DIR_FD: mode 0700, this program's user's, with no access-list entries that
// would let anyone else in or be handed on to the files made in it. Its name
// is left in *NAME. Returns its descriptor, or -1 with errno, with nothing of
// it left behind.
int make_private_dir(int dir_fd, char **name) {
  if (make_hidden([&](char const *candidate) { return mkdirat(dir_fd, candidate, S_IRWXU); },
                  name) != 0) {
    return -1;
  }
  char *candidate = *name;
  *name = nullptr;
  int fd = openat_safer(dir_fd, candidate,
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  int saved_errno = 0;
  if (fd < 0 || fstat(fd, &st) != 0) {
    // The directory just made is still empty: nothing but it goes.
    saved_errno = errno;
    unlinkat(dir_fd, candidate, AT_REMOVEDIR);
  } else if (!is_private_dir(st)) {
    // Only the directory made here is used: anyone who can write to the
    // destination's directory could have put another one under the name,
    // and that one is theirs to keep.
    saved_errno = EEXIST;
  } else if ((fremovexattr(fd, "system.posix_acl_default") != 0 && errno != ENODATA &&
              errno != ENOTSUP) ||
             qset_acl(nullptr, fd, S_IRWXU) != 0) {
    saved_errno = errno;
    unlinkat(dir_fd, candidate, AT_REMOVEDIR);
  } else {
    *name = candidate;
    return fd;
  }
  if (0 <= fd) {
    close(fd);
  }
  free(candidate);
  errno = saved_errno;
  return -1;
}

// Open the directory ENTRY of the directory open on FD for reading, never
// through a link, giving it access for its owner first where it has none.
// Returns its descriptor, or -1 with errno.
int open_subdirectory(int fd, char const *entry) {
  int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int sub_fd = openat(fd, entry, flags);
  if (sub_fd < 0 && errno == EACCES) {
    // The directory itself, held without following a link, is opened up
    // and opened again through that hold, so that no name is followed.
    int held = openat(fd, entry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
      errno = EACCES;
      return -1;
    }
    char proc_name[sizeof "/proc/self/fd/" + 3 * sizeof(int)];
    snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", held);
    sub_fd = chmod(proc_name, S_IRWXU) == 0 ? open(proc_name, flags & ~O_NOFOLLOW) : -1;
    int saved_errno = errno;
    close(held);
    errno = saved_errno;
  }
  return sub_fd;
}

// Remove everything in the directory open on FD: whatever the copy or the
// strip program left there, files, links and directories with all they hold,
// each relative to its directory's descriptor and never through a link. An
// entry already gone is no error. Returns 0, or -1 with the errno of the
// first step that failed.
int remove_contents(int fd) {
  // What is in the private directory is this user's: a directory left
  // without access for its owner is opened up so that it can be emptied.
  fchmod(fd, S_IRWXU);
  int list_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *dirp = 0 <= list_fd ? fdopendir(list_fd) : nullptr;
  if (dirp == nullptr) {
    int saved_errno = errno;
    if (0 <= list_fd) {
      close(list_fd);
    }
    errno = saved_errno;
    return -1;
  }
  int first_errno = 0;
  auto failed = [&first_errno](int e) {
    if (first_errno == 0) {
      first_errno = e;
    }
  };
  // Entries removed while the directory is read may hide others from the
  // same reading: read it again until a reading removes nothing.
  for (bool removed_any = true; removed_any;) {
    removed_any = false;
    rewinddir(dirp);
    for (;;) {
      errno = 0;
      struct dirent *dp = readdir(dirp);
      if (dp == nullptr) {
        if (errno != 0) {
          failed(errno);
        }
        break;
      }
      char const *entry = dp->d_name;
      if (strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0) {
        continue;
      }
      if (unlinkat(fd, entry, 0) == 0) {
        removed_any = true;
        continue;
      }
      if (errno == ENOENT) {
        continue;
      }
      if (errno != EISDIR && errno != EPERM) {
        failed(errno);
        continue;
      }
      int sub_fd = open_subdirectory(fd, entry);
      if (sub_fd < 0) {
        if (errno != ENOENT) {
          failed(errno);
        }
        continue;
      }
      int emptied = remove_contents(sub_fd);
      int emptied_errno = errno;
      close(sub_fd);
      if (emptied != 0) {
        failed(emptied_errno);
      } else if (unlinkat(fd, entry, AT_REMOVEDIR) == 0) {
        removed_any = true;
      } else if (errno != ENOENT) {
        failed(errno);
      }
    }
    if (first_errno != 0) {
      break;
    }
  }
  closedir(dirp);
  errno = first_errno;
  return first_errno == 0 ? 0 : -1;
}

// Remove the private directory named NAME in messages (its last component in
// the directory open on DIR_FD), open on FD, with whatever the copy or the
// strip program left in it, and close FD. Returns false after a diagnostic.
bool remove_private_dir(int dir_fd, char const *name, int fd) {
  bool removed = remove_contents(fd) == 0;
  int saved_errno = errno;
  close(fd);
  if (removed && unlinkat(dir_fd, last_component(name), AT_REMOVEDIR) != 0) {
    removed = false;
    saved_errno = errno;
  }
  if (!removed) {
    error(0, saved_errno, _("cannot remove %s"), quote(name));
  }
  return removed;
}

// Release what COPY holds but its descriptor, removing its private
// directory; nothing is pending afterwards. Returns false after a diagnostic
// when the private directory could not be removed.
bool release_copy(struct placed_copy *copy) {
  bool ok = true;
  if (0 <= copy->private_dir_fd) {
    ok = remove_private_dir(copy->dst_dir_fd, copy->private_dir_name, copy->private_dir_fd);
    copy->private_dir_fd = -1;
  }
  free(copy->private_dir_name);
  copy->private_dir_name = nullptr;
  free(copy->temp_name);
  copy->temp_name = nullptr;
  free(copy->backup_name);
  copy->backup_name = nullptr;
  copy->pending = false;
  copy->atomic = false;
  return ok;
}

// Whether NAME in the directory open on DIR_FD is the file whose status is
// SB (same device and inode), a final link not followed. The type is
// compared too: a file removed and a directory made in its place may get
// the freed inode's number. When it is not, errno is ENOENT for a free name
// and EEXIST for another file.
bool holds(int dir_fd, char const *name, struct stat const &sb) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!same_inode(st, sb) || (st.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) {
    errno = EEXIST;
    return false;
  }
  return true;
}

void report_replaced(struct pinned_name const *dst) {
  error(0, 0, _("%s was replaced while it was being placed"), quote(dst->name));
}

// With X->sync, flush DST's directory, so that the step just made reaches
// the disk before the next one. Returns false after a diagnostic.
bool flush_step(struct pinned_name const *dst, struct cp_options const *x) {
  if (!x->sync || flush_directory(dst->dir_fd, ".") == 0) {
    return true;
  }
  int flush_errno = errno;
  std::unique_ptr<char, free_deleter> dir(dir_name(dst->name));
  error(0, flush_errno, _("error syncing %s"), quote(dir.get()));
  return false;
}

// The copy's hidden name holds nothing this run is to remove any more: the
// copy took the destination's name, or another file is kept there.
void forget_name(struct placed_copy *copy) {
  free(copy->temp_name);
  copy->temp_name = nullptr;
}

// The copy's hidden name holds a file that is not this run's copy and
// could not be put back: keep it. A file in the private directory moves to
// a hidden name beside the destination first, since the private directory
// is removed with everything in it.
void keep_hidden(struct placed_copy *copy) {
  if (copy->temp_dir_fd != copy->dst_dir_fd) {
    char *kept = nullptr;
    if (move_hidden(copy->temp_dir_fd, copy->temp_name, copy->dst_dir_fd, &kept) == 0) {
      free(kept);
    }
  }
  forget_name(copy);
}

// Put COPY under DST's free name. Returns false after a diagnostic.
bool publish_noreplace(struct pinned_name const *dst, struct placed_copy *copy) {
  if (renameat_noreplace(copy->temp_dir_fd, copy->temp_name, dst->dir_fd, dst->base) != 0) {
    error(0, errno, _("cannot create regular file %s"), quote(dst->name));
    return false;
  }
  forget_name(copy);
  return true;
}

// Undo the exchange of COPY with DST: the file that came out of the name
// (now under the copy's hidden name) takes it again, and the copy comes out,
// for discard_copy to remove. Another run may have exchanged its own file
// with the name meanwhile, taking this run's copy away: then that file keeps
// the name, the file that came out stays under the hidden name, and "cannot
// un-backup" says so. With X->sync the swap back is flushed.
void swap_back(struct pinned_name const *dst, struct placed_copy *copy,
               struct cp_options const *x) {
  int dir = dst->dir_fd;
  if (renameat_exchange(copy->temp_dir_fd, copy->temp_name, dir, dst->base) != 0) {
    // A name that was emptied meanwhile (this run's copy removed) is simply
    // taken again; one that holds something is never replaced.
    if (errno == ENOENT &&
        renameat_noreplace(copy->temp_dir_fd, copy->temp_name, dir, dst->base) == 0) {
      forget_name(copy);
      flush_step(dst, x);
      return;
    }
    error(0, errno, _("cannot un-backup %s"), quote(dst->name));
    keep_hidden(copy);
    return;
  }
  if (!holds(copy->temp_dir_fd, copy->temp_name, copy->sb)) {
    // What came back is another run's file, which replaced this run's copy
    // under the name: it is given the name again.
    renameat_exchange(copy->temp_dir_fd, copy->temp_name, dir, dst->base);
    error(0, EEXIST, _("cannot un-backup %s"), quote(dst->name));
    keep_hidden(copy);
    return;
  }
  flush_step(dst, x);
}

// Closes the lock descriptor of a directory on every path out.
struct directory_lock {
  int fd = -1;
  ~directory_lock() {
    if (0 <= fd) {
      close(fd);
    }
  }
};

// Before an exchange that keeps a backup: where the backup name is free, the
// examined file takes it first, as a second link, so that whoever finds the
// new file under the name finds the old one under its backup name already
// (with --sync, on the disk before the exchange). Where it is taken (an
// earlier simple backup, a directory) or a second link cannot be made, the
// file that comes out of the exchange is renamed to it afterwards instead.
// *LINKED says the link was made; it is then in *BACKUP_MADE. Returns false
// after a diagnostic, with nothing made.
bool link_backup_first(struct pinned_name const *dst, struct placed_copy *copy,
                       struct cp_options const *x, std::unique_ptr<char, free_deleter> *backup_made,
                       bool *linked) {
  *linked = false;
  int dir = dst->dir_fd;
  char const *backup_base = last_component(copy->backup_name);
  if (linkat(dir, dst->base, dir, backup_base, 0) != 0) {
    return true;
  }
  // The link was made by name: it must be the file examined. The new name
  // is this run's own until the exchange, so it is simply removed again.
  if (!holds(dir, backup_base, copy->dst_sb)) {
    unlinkat(dir, backup_base, 0);
    report_replaced(dst);
    return false;
  }
  if (!flush_step(dst, x)) {
    unlinkat(dir, backup_base, 0);
    return false;
  }
  note_backup_name_at(dir, backup_base);
  backup_made->reset(copy->backup_name);
  copy->backup_name = nullptr;
  *linked = true;
  return true;
}

// Take back a backup link made by link_backup_first when the exchange does
// not happen or is undone: it goes while it is still the examined file, and
// the backup name is the copy's again, for a publication another way.
void unlink_backup_first(struct pinned_name const *dst, struct placed_copy *copy,
                         std::unique_ptr<char, free_deleter> *backup_made) {
  char const *backup_base = last_component(backup_made->get());
  if (holds(dst->dir_fd, backup_base, copy->dst_sb)) {
    unlinkat(dst->dir_fd, backup_base, 0);
  }
  forget_backup_versions_at(dst->dir_fd);
  copy->backup_name = backup_made->release();
}

// The end of an atomic publication without an exchange: a second link of
// the old file keeps its backup before one rename replaces it. A simple
// backup goes under a hidden name first and takes its own name only once
// the new file is in place, so that an earlier backup is never removed
// before the new one exists. Returns false after a diagnostic, with the old
// file under its name and no link of it left. The backup made is left in
// *BACKUP_MADE.
bool publish_by_link(struct pinned_name const *dst, struct placed_copy *copy,
                     struct cp_options const *x, std::unique_ptr<char, free_deleter> *backup_made) {
  int dir = dst->dir_fd;
  // Between the look at the name, the backup link and the rename, another
  // run publishing the same way could replace the file this run links as
  // the backup, and one of the two new files would be lost: runs of this
  // program take the directory's lock for these steps. A directory this
  // run cannot read cannot be locked; there only the look below stands.
  directory_lock lock;
  lock.fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (0 <= lock.fd) {
    while (flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // A backup link made before the exchange was tried stands for the one
  // made here.
  bool const linked_first = static_cast<bool>(*backup_made);
  if (!holds(dir, dst->base, copy->dst_sb)) {
    int look_errno = errno;
    if (linked_first) {
      unlink_backup_first(dst, copy, backup_made);
    }
    if (look_errno == ENOENT) {
      // The old file went away meanwhile: there is nothing left to replace.
      return publish_noreplace(dst, copy);
    }
    report_replaced(dst);
    return false;
  }

  std::unique_ptr<char, free_deleter> backup_name(copy->backup_name);
  copy->backup_name = nullptr;
  char *held = nullptr;  // a simple backup's link, until the new file is in place
  if (copy->make_backup && !linked_first) {
    bool linked = copy->backup_kind == BACKUP_NAME_SIMPLE
                      ? link_hidden(dir, dst->base, dir, &held) == 0
                      : make_backup_file(dst, dir, dst->base, copy->src_name, &copy->src_sb, x,
                                         &backup_name, copy->backup_kind, backup_made, true);
    if (!linked) {
      if (copy->backup_kind == BACKUP_NAME_SIMPLE) {
        error(0, errno, _("cannot backup %s"), quote(dst->name));
      }
      return false;
    }
    char const *link_name = held                 ? held
                            : backup_made->get() ? last_component(backup_made->get())
                                                 : nullptr;
    // The link was made by name: it must be the file examined, and with
    // --sync it must be on the disk before the rename that replaces the old
    // name, which a file system may otherwise store first.
    bool kept = link_name && holds(dir, link_name, copy->dst_sb);
    if (!kept) {
      report_replaced(dst);
    }
    if (!kept || !flush_step(dst, x)) {
      if (link_name) {
        unlinkat(dir, link_name, 0);
      }
      if (!held) {
        forget_backup_versions_at(dir);
        backup_made->reset();
      }
      free(held);
      return false;
    }
  }
  if (!copy->make_backup) {
    drop_set_id_before_removal(dir, dst->base, &copy->dst_sb);
  }
  if (renameat_replace(copy->temp_dir_fd, copy->temp_name, dir, dst->base) != 0) {
    error(0, errno, _("cannot replace %s"), quote(dst->name));
    if (held) {
      unlinkat(dir, held, 0);
    } else if (*backup_made) {
      unlinkat(dir, last_component(backup_made->get()), 0);
      forget_backup_versions_at(dir);
      backup_made->reset();
    }
    free(held);
    return false;
  }
  forget_name(copy);
  if (held) {
    bool kept = renameat_replace(dir, held, dir, last_component(backup_name.get())) == 0;
    if (!kept) {
      // The old file stays under its hidden name rather than be lost.
      error(0, errno, _("cannot backup %s"), quote(dst->name));
    }
    free(held);
    if (!kept) {
      return false;
    }
    *backup_made = std::move(backup_name);
  }
  return true;
}

// Publish the atomic COPY over the destination DST, which held a file when
// it was examined (see publish_copy). Returns false after a diagnostic; the
// backup made is left in *BACKUP_MADE, and whether the old file was removed
// in *REMOVED.
bool publish_over(struct pinned_name const *dst, struct placed_copy *copy,
                  struct cp_options const *x, std::unique_ptr<char, free_deleter> *backup_made,
                  bool *removed) {
  int dir = dst->dir_fd;
  if (copy->make_backup) {
    // A name cut to fit, or the destination's own name, can only be refused:
    // refuse it before anything changes.
    struct stat st;
    char const *backup_base = last_component(copy->backup_name);
    if (strcmp(copy->backup_name, dst->name) == 0 ||
        (copy->backup_kind == BACKUP_NAME_CUT &&
         fstatat(dir, backup_base, &st, AT_SYMLINK_NOFOLLOW) == 0)) {
      error(0, EEXIST, _("cannot backup %s"), quote(dst->name));
      return false;
    }
  }
  bool linked_first = false;
  if (copy->make_backup && !link_backup_first(dst, copy, x, backup_made, &linked_first)) {
    return false;
  }

  if (renameat_exchange(copy->temp_dir_fd, copy->temp_name, dir, dst->base) != 0) {
    int exchange_errno = errno;
    if (linked_first && exchange_errno != EINVAL) {
      unlink_backup_first(dst, copy, backup_made);
    }
    errno = exchange_errno;
    if (errno == ENOENT) {
      // The old file went away meanwhile: there is nothing left to replace.
      return publish_noreplace(dst, copy);
    }
    if (errno == EINVAL) {
      *removed = !copy->make_backup;
      return publish_by_link(dst, copy, x, backup_made);
    }
    error(0, errno, _("cannot replace %s"), quote(dst->name));
    return false;
  }

  // What came out of the name is under the copy's former name now. Only the
  // file examined may be backed up or removed: a directory or another file
  // that took the name after the look goes back, untouched.
  if (!holds(copy->temp_dir_fd, copy->temp_name, copy->dst_sb)) {
    swap_back(dst, copy, x);
    if (linked_first) {
      unlink_backup_first(dst, copy, backup_made);
    }
    report_replaced(dst);
    return false;
  }
  if (linked_first) {
    // The old file lives on under its backup name; its other name goes.
    if (unlinkat(copy->temp_dir_fd, copy->temp_name, 0) != 0) {
      error(0, errno, _("cannot remove %s"), quote(dst->name));
      keep_hidden(copy);
      return false;
    }
  } else if (copy->make_backup) {
    std::unique_ptr<char, free_deleter> backup_name(copy->backup_name);
    copy->backup_name = nullptr;
    if (!make_backup_file(dst, copy->temp_dir_fd, copy->temp_name, copy->src_name, &copy->src_sb, x,
                          &backup_name, copy->backup_kind, backup_made, false)) {
      // The old file takes its name again, the copy is removed.
      swap_back(dst, copy, x);
      return false;
    }
  } else if (drop_set_id_before_removal(copy->temp_dir_fd, copy->temp_name, &copy->dst_sb),
             unlinkat(copy->temp_dir_fd, copy->temp_name, 0) != 0) {
    error(0, errno, _("cannot remove %s"), quote(dst->name));
    keep_hidden(copy);
    return false;
  } else {
    *removed = true;
  }
  forget_name(copy);
  return true;
}

}  // namespace

int create_pending_copy(struct pinned_name const *dst, struct cp_options const *x, mode_t mode,
                        struct placed_copy *copy) {
  int fd = -1;
  if (dst->dir_fd < 0) {
    errno = dst->dir_errno;
  } else if (x->private_dir) {
    char *hidden = nullptr;
    copy->private_dir_fd = make_private_dir(dst->dir_fd, &hidden);
    if (0 <= copy->private_dir_fd) {
      // Messages name it as the destination's directory is named. The base
      // need not point into the name (the directory forms pin the target
      // itself), so the directory part is taken from the name.
      size_t dir_len = static_cast<size_t>(last_component(dst->name) - dst->name);
      size_t hidden_len = strlen(hidden);
      copy->private_dir_name = static_cast<char *>(xmalloc(dir_len + hidden_len + 1));
      memcpy(copy->private_dir_name, dst->name, dir_len);
      memcpy(copy->private_dir_name + dir_len, hidden, hidden_len + 1);
      free(hidden);
      copy->temp_dir_fd = copy->private_dir_fd;
      copy->temp_name = static_cast<char *>(xmemdup(dst->base, base_len(dst->base) + 1));
      copy->temp_name[base_len(dst->base)] = '\0';
      fd = openat_safer(copy->private_dir_fd, copy->temp_name,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }
  } else {
    // The copy is made under its hidden name from the start, exclusively:
    // a file that takes the name first is never written through, the name
    // is this run's own, and the publication is then the one rename or
    // exchange of that name. What this costs: a run killed, or a machine
    // that stops, while the copy is written leaves it behind under the
    // hidden name, incomplete, mode 0600, though the destination's name is
    // untouched (a file without a name would go with the process, but
    // naming it before the publication takes one more directory operation
    // for every file); and for as long as the copy is written its name can
    // be seen, and moved by anyone who may write to the directory, as the
    // destination itself can be (in a sticky directory by nobody else).
    copy->temp_dir_fd = dst->dir_fd;
    make_hidden(
        [&](char const *candidate) {
          fd = openat_safer(dst->dir_fd, candidate, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
          return fd < 0 ? -1 : 0;
        },
        &copy->temp_name);
  }
  if (fd < 0) {
    error(0, errno, _("cannot create regular file %s"), quote(dst->name));
  }
  return fd;
}

bool create_pending_link(struct pinned_name const *dst, char const *src_name,
                         char const *link_target, struct placed_copy *copy) {
  copy->temp_dir_fd = dst->dir_fd;
  int made = -1;
  if (dst->dir_fd < 0) {
    errno = dst->dir_errno;
  } else {
    // Under a hidden name, exclusively: a file that takes that name first is
    // never followed or replaced, and the destination keeps its old file
    // until the publication.
    made = make_hidden(
        [&](char const *candidate) {
          return link_target
                     ? symlinkat(link_target, dst->dir_fd, candidate)
                     : linkat(AT_FDCWD, src_name, dst->dir_fd, candidate, AT_SYMLINK_FOLLOW);
        },
        &copy->temp_name);
  }
  if (made == 0 && fstatat(dst->dir_fd, copy->temp_name, &copy->sb, AT_SYMLINK_NOFOLLOW) != 0) {
    made = -1;
  }
  if (made == 0 && !link_target && S_ISREG(copy->sb.st_mode)) {
    // The file opened must be the one just linked, not one put under the
    // hidden name since.
    copy->desc = openat_safer(dst->dir_fd, copy->temp_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (copy->desc < 0 || fstat(copy->desc, &opened) != 0 || !same_inode(opened, copy->sb)) {
      int saved_errno = copy->desc < 0 ? errno : EEXIST;
      if (0 <= copy->desc) {
        close(copy->desc);
        copy->desc = -1;
      }
      errno = saved_errno;
      made = -1;
    }
  }
  if (made != 0) {
    error(0, errno,
          link_target ? _("cannot create symbolic link %s to %s")
                      : _("cannot create hard link %s to %s"),
          quote_n(0, dst->name), quote_n(1, link_target ? link_target : src_name));
    return false;
  }
  return true;
}

bool publish_copy(struct pinned_name const *dst, struct placed_copy *copy,
                  struct cp_options const *x) {
  if (!copy->pending) {
    return true;
  }
  std::unique_ptr<char, free_deleter> backup_made;
  bool removed = false;
  bool ok = !copy->atomic || !copy->dst_existed
                ? publish_noreplace(dst, copy)
                : publish_over(dst, copy, x, &backup_made, &removed);
  if (!ok) {
    discard_copy(copy);
    return false;
  }
  if (x->backup_type != no_backups) {
    note_backup_name_at(dst->dir_fd, dst->base);
  }
  if (x->verbose && copy->atomic) {
    if (removed) {
      printf(_("removed %s\n"), quote(dst->name));
    }
    emit_verbose(copy->src_name, dst->name, backup_made.get());
  }
  record_file(x->dest_info, last_component(copy->src_name), &copy->sb);
  return release_copy(copy);
}

bool leave_failed_copy(struct pinned_name const *dst, struct placed_copy *copy) {
  if (!copy->pending) {
    return true;
  }
  bool ok = publish_noreplace(dst, copy);
  return release_copy(copy) && ok;
}

bool discard_copy(struct placed_copy *copy) {
  if (!copy->pending) {
    return true;
  }
  // The private directory goes with everything in it, the copy included.
  // Elsewhere only the copy this run made is removed: the hidden name is this
  // run's own, and nothing but this run's own exchanges puts a file under it.
  // A copy whose status could not be read was never published or exchanged.
  if (copy->temp_name && copy->private_dir_fd < 0 &&
      (copy->sb.st_ino == 0 || holds(copy->temp_dir_fd, copy->temp_name, copy->sb))) {
    unlinkat(copy->temp_dir_fd, copy->temp_name, 0);
  }
  return release_copy(copy);
}

bool private_dir_still_private(struct placed_copy const *copy) {
  struct stat st;
  return fstat(copy->private_dir_fd, &st) == 0 && is_private_dir(st) &&
         (st.st_mode & 07777) == S_IRWXU && fd_has_extended_acl(copy->private_dir_fd) == 0;
}

int move_aside(int dir_fd, char const *name, char **hidden) {
  return move_hidden(dir_fd, name, dir_fd, hidden);
}
