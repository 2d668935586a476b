/* The reference copier of the benchmarks: what placing a file costs when only the
   necessary system calls are made. It checks nothing and keeps nothing; it is the
   limit tarvel is measured against, not a tool.

     refcopy [-s|-r|-c] [-a] -m MODE SOURCE DEST       copy SOURCE to DEST
     refcopy [-s|-r|-c] [-a] -m MODE -t DIR SOURCE...  copy each SOURCE into DIR
     refcopy -C [-b BYTES] -m MODE -t DIR SOURCE...  compare first; copy only what differs
     refcopy -d -m MODE DIR...                    create each DIR and its parents

   A copy is: unlink the old file, open the source, create the new file 0600,
   read and write in 128 KiB pieces (or sendfile with -s, copy_file_range with
   -r, one FICLONE with -c), fchmod to MODE, close both. With -a the copy is
   made under a hidden name beside DEST instead (".NAME.refcopy", created
   exclusively 0600; no unlink) and renamed to DEST after it is closed, without
   replacing (renameat2 RENAME_NOREPLACE) or, where DEST exists, over it. With -C an identical destination costs:
   open both, fstat both, read both in pieces of 128 KiB (of BYTES with -b, at
   most 1 MiB) and compare them, fchmod only when the mode differs, close
   both. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

enum { piece = 128 * 1024, largest_piece = 1024 * 1024 };
enum { by_read_write, by_sendfile, by_copy_file_range, by_clone };

static char buffer[largest_piece];
static char other[largest_piece];
static size_t compare_piece = piece;

static void die(char const *what, char const *name) {
  fprintf(stderr, "refcopy: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void copy_data(int from, int to, int how, char const *name) {
  if (how == by_clone) {
    if (ioctl(to, FICLONE, from) != 0)
      die("clone", name);
    return;
  }
  if (how == by_sendfile) {
    ssize_t n;
    while ((n = sendfile(to, from, NULL, 1 << 30)) > 0)
      ;
    if (n < 0)
      die("sendfile", name);
    return;
  }
  if (how == by_copy_file_range) {
    ssize_t n;
    while ((n = copy_file_range(from, NULL, to, NULL, 1 << 30, 0)) > 0)
      ;
    if (n < 0)
      die("copy_file_range", name);
    return;
  }
  for (;;) {
    ssize_t n = read(from, buffer, piece);
    if (n == 0)
      return;
    if (n < 0)
      die("read", name);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buffer + done, (size_t)(n - done));
      if (w < 0)
        die("write", name);
      done += w;
    }
  }
}

static int hidden = 0;

static void copy_file(char const *src, char const *dst, mode_t mode, int how) {
  char hidden_name[4096 + 16];
  char const *made = dst;
  if (hidden) {
    char const *slash = strrchr(dst, '/');
    int dir_len = slash != NULL ? (int)(slash - dst + 1) : 0;
    snprintf(hidden_name, sizeof hidden_name, "%.*s.%s.refcopy", dir_len, dst, dst + dir_len);
    made = hidden_name;
  } else if (unlink(dst) != 0 && errno != ENOENT) {
    die("unlink", dst);
  }
  int from = open(src, O_RDONLY);
  if (from < 0)
    die("open", src);
  int to = open(made, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (to < 0)
    die("create", made);
  copy_data(from, to, how, src);
  if (fchmod(to, mode) != 0)
    die("fchmod", made);
  if (close(to) != 0)
    die("close", made);
  close(from);
  if (hidden && renameat2(AT_FDCWD, made, AT_FDCWD, dst, RENAME_NOREPLACE) != 0 &&
      (errno != EEXIST || rename(made, dst) != 0))
    die("rename", dst);
}

/* Whether the two open files have the same contents; both sizes are known equal. */
static int same_contents(int a, int b, char const *name) {
  for (;;) {
    ssize_t n = read(a, buffer, compare_piece);
    if (n < 0)
      die("read", name);
    if (n == 0)
      return 1;
    ssize_t got = 0;
    while (got < n) {
      ssize_t m = read(b, other + got, (size_t)(n - got));
      if (m < 0)
        die("read", name);
      if (m == 0)
        return 0;
      got += m;
    }
    if (memcmp(buffer, other, (size_t)n) != 0)
      return 0;
  }
}

/* Leave an identical DST alone but for its mode; else copy. */
static void compare_file(char const *src, char const *dst, mode_t mode) {
  int from = open(src, O_RDONLY);
  if (from < 0)
    die("open", src);
  int to = open(dst, O_RDONLY);
  if (to >= 0) {
    struct stat src_st, dst_st;
    if (fstat(from, &src_st) != 0 || fstat(to, &dst_st) != 0)
      die("fstat", dst);
    if (S_ISREG(dst_st.st_mode) && src_st.st_size == dst_st.st_size &&
        same_contents(from, to, src)) {
      if ((dst_st.st_mode & 07777) != mode && fchmod(to, mode) != 0)
        die("fchmod", dst);
      close(to);
      close(from);
      return;
    }
    close(to);
  }
  close(from);
  copy_file(src, dst, mode, by_read_write);
}

/* Create DIR and each missing parent; an existing directory is fine. */
static void make_dirs(char *dir, mode_t mode) {
  for (char *p = dir + 1;; p++) {
    if (*p != '/' && *p != '\0')
      continue;
    char saved = *p;
    *p = '\0';
    if (mkdir(dir, saved == '\0' ? mode : 0755) != 0 && errno != EEXIST)
      die("mkdir", dir);
    *p = saved;
    if (saved == '\0')
      return;
  }
}

int main(int argc, char **argv) {
  int how = by_read_write, compare = 0, dirs = 0;
  mode_t mode = 0755;
  char const *target = NULL;
  int opt;
  while ((opt = getopt(argc, argv, "srcaCb:dm:t:")) != -1) {
    switch (opt) {
      case 's':
        how = by_sendfile;
        break;
      case 'r':
        how = by_copy_file_range;
        break;
      case 'c':
        how = by_clone;
        break;
      case 'a':
        hidden = 1;
        break;
      case 'b':
        compare_piece = (size_t)strtoul(optarg, NULL, 10);
        if (compare_piece == 0 || compare_piece > largest_piece)
          return 2;
        break;
      case 'C':
        compare = 1;
        break;
      case 'd':
        dirs = 1;
        break;
      case 'm':
        mode = (mode_t)strtoul(optarg, NULL, 8);
        break;
      case 't':
        target = optarg;
        break;
      default:
        return 2;
    }
  }
  /* Modes are given exactly, as tarvel gives them. */
  umask(0);
  if (dirs) {
    for (int i = optind; i < argc; i++)
      make_dirs(argv[i], mode);
    return 0;
  }
  if (target == NULL) {
    if (argc - optind != 2)
      return 2;
    copy_file(argv[optind], argv[optind + 1], mode, how);
    return 0;
  }
  size_t target_len = strlen(target);
  for (int i = optind; i < argc; i++) {
    char const *base = strrchr(argv[i], '/');
    base = base != NULL ? base + 1 : argv[i];
    char dst[4096];
    if (target_len + 1 + strlen(base) + 1 > sizeof dst)
      return 2;
    memcpy(dst, target, target_len);
    dst[target_len] = '/';
    strcpy(dst + target_len + 1, base);
    if (compare)
      compare_file(argv[i], dst, mode);
    else
      copy_file(argv[i], dst, mode, how);
  }
  return 0;
}
