#include "tarvel.h"

#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "argmatch.h"
#include "backupfile.h"
#include "basename.h"
#include "closein.h"
#include "config.h"
#include "copy.h"
#include "cp-hash.h"
#include "error.h"
#include "file-has-acl.h"
#include "file-set.h"
#include "filenamecat.h"
#include "flush.h"
#include "full-read.h"
#include "i18n.h"
#include "metalog.h"
#include "mkancesdirs.h"
#include "mkdir-p.h"
#include "modechange.h"
#include "open-safer.h"
#include "prog-fprintf.h"
#include "progname.h"
#include "program-locale.h"
#include "quotearg.h"
#include "savewd.h"
#include "sha256.h"
#include "utimens.h"
#include "version-etc.h"
#include "xmalloc.h"

namespace {

// ---------------------------------------------------------------------------
// Program-wide settings: written while the command line is read, read-only
// once the first operand is handled.

char const *owner_name;  // -o
char const *group_name;  // -g
uid_t owner_id;          // (uid_t) -1: leave the owner alone
gid_t group_id;          // (gid_t) -1: leave the group alone
// The ids actually given to files: the above, or -1 with --unprivileged.
uid_t applied_owner_id;
gid_t applied_group_id;

// The modes a placed file and a -d directory get, and which bits of the
// latter -m set or cleared explicitly.
mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

bool copy_only_if_needed;  // -C
bool strip_files;          // -s
char const *strip_program = "strip";
bool dir_arg;  // -d

// Security contexts are not supported on this platform: the context options
// only warn, and the default-context step does nothing.
bool selinux_enabled = false;
bool use_default_selinux_context = true;

bool atomic_replace;       // --atomic
bool sync_files;           // --sync
char const *metalog_file;  // --metalog
char const *destdir;       // --destdir
bool unprivileged;         // --unprivileged: -o and -g only go into the metalog

// The directory the program started in, for --sync and --metalog: names of
// created directories are relative to it wherever the working directory is.
int start_dir_fd = AT_FDCWD;
char *start_dir;  // its absolute name, or null when unknown
int metalog_fd = -1;

// Directories this operand created, for --sync and --metalog.
std::vector<std::string> created_directories;

// Ancestors created by -d and -D get exactly this mode and the caller's ids.
mode_t const DEFAULT_MODE = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// Largest id accepted in numeric form for -o and -g.
uintmax_t const MAXID = 2147483647;

enum {
  PRESERVE_CONTEXT_OPTION = CHAR_MAX + 1,
  STRIP_PROGRAM_OPTION,
  ATOMIC_OPTION,
  DESTDIR_OPTION,
  METALOG_OPTION,
  SYNC_OPTION,
  UNPRIVILEGED_OPTION,
  GETOPT_HELP_CHAR = CHAR_MIN - 2,
  GETOPT_VERSION_CHAR = CHAR_MIN - 3
};

struct option const long_options[] = {
    {"backup", optional_argument, nullptr, 'b'},
    {"compare", no_argument, nullptr, 'C'},
    {"context", optional_argument, nullptr, 'Z'},
    {"directory", no_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"preserve-context", no_argument, nullptr, PRESERVE_CONTEXT_OPTION},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"target-directory", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"atomic", no_argument, nullptr, ATOMIC_OPTION},
    {"destdir", required_argument, nullptr, DESTDIR_OPTION},
    {"metalog", required_argument, nullptr, METALOG_OPTION},
    {"sync", no_argument, nullptr, SYNC_OPTION},
    {"unprivileged", no_argument, nullptr, UNPRIVILEGED_OPTION},
    {"help", no_argument, nullptr, GETOPT_HELP_CHAR},
    {"version", no_argument, nullptr, GETOPT_VERSION_CHAR},
    {nullptr, 0, nullptr, 0},
};

// ---------------------------------------------------------------------------
// Help.

[[noreturn]] void usage(int status) {
  if (status != EXIT_SUCCESS) {
    emit_try_help();
  } else {
    printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
           program_name, program_name, program_name, program_name);
    fputs(_("\n"
            "This tarvel program copies files (often just compiled) into destination\n"
            "locations you choose.  Anyone who wants to fetch a ready-made package and\n"
            "set it up should turn to the system's own package manager instead, which\n"
            "keeps track of everything it puts in place.\n"
            "\n"
            "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
            "the existing DIRECTORY, while setting permission modes and owner/group.\n"
            "In the 4th form, create all components of the given DIRECTORY(ies).\n"),
          stdout);
    emit_mandatory_arg_note();
    fputs(_("      --backup[=CONTROL]  make a backup of each existing destination file\n"
            "  -b                  like --backup but does not accept an argument\n"
            "  -c                  (ignored)\n"
            "  -C, --compare       compare each pair of source and destination files, and\n"
            "                        in some cases, do not modify the destination at all\n"
            "  -d, --directory     treat all arguments as directory names; create all\n"
            "                        components of the specified directories\n"),
          stdout);
    fputs(_("  -D                  create all leading components of DEST except the last,\n"
            "                        then copy SOURCE to DEST\n"
            "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
            "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
            "  -o, --owner=OWNER   set ownership (super-user only)\n"),
          stdout);
    fputs(_("      --atomic        write each copy under a new name in DEST's directory and\n"
            "                        rename it over DEST once it is complete, so that DEST\n"
            "                        is never missing or partial\n"
            "      --destdir=DIR   record names in the --metalog file relative to DIR\n"
            "      --metalog=FILE  append an mtree line for each placed file and created\n"
            "                        directory to FILE\n"
            "      --sync          flush each placed file and its directory to stable\n"
            "                        storage before going on\n"
            "      --unprivileged  with --metalog, record the -o and -g owner and group\n"
            "                        instead of applying them\n"),
          stdout);
    fputs(_("  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
            "                        to corresponding destination files\n"
            "  -s, --strip         strip symbol tables\n"
            "      --strip-program=PROGRAM  program used to strip binaries\n"
            "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
            "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
            "  -T, --no-target-directory  treat DEST as a normal file\n"
            "  -v, --verbose       print the name of each directory as it is created\n"),
          stdout);
    fputs(_("      --preserve-context  preserve SELinux security context\n"
            "  -Z, --context[=CTX]     set SELinux security context of destination file to\n"
            "                            default type, or to CTX if specified\n"),
          stdout);
    fputs(_("      --help     display this help and exit\n"), stdout);
    fputs(_("      --version  output version information and exit\n"), stdout);
    fputs(_("\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"),
          stdout);
    fputs(_("  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"),
          stdout);
    emit_ancillary_info();
  }
  exit(status);
}

void usage_failure(void) {
  usage(EXIT_FAILURE);
}

// ---------------------------------------------------------------------------
// Command-line helpers.

void cp_option_init(cp_options *x) {
  cp_options_default(x);
  x->copy_as_regular = true;
  x->reflink_mode = REFLINK_NEVER;
  x->dereference = DEREF_ALWAYS;
  x->unlink_dest_before_opening = true;
  x->unlink_dest_after_failed_open = false;
  x->hard_link = false;
  x->interactive = I_UNSPECIFIED;
  x->move_mode = false;
  x->one_file_system = false;
  x->preserve_ownership = false;
  x->preserve_links = false;
  x->preserve_mode = false;
  x->preserve_timestamps = false;
  x->explicit_no_preserve_mode = false;
  x->reduce_diagnostics = false;
  x->data_copy_required = true;
  x->require_preserve = false;
  x->require_preserve_xattr = false;
  x->recursive = false;
  x->sparse_mode = SPARSE_AUTO;
  x->symbolic_link = false;
  x->backup_type = no_backups;
  // Every copy stays private to its owner until it is finished.
  x->set_mode = true;
  x->mode = S_IRUSR | S_IWUSR;
  x->stdin_tty = false;
  x->open_dangling_dest_symlink = false;
  x->update = false;
  x->require_preserve_context = false;
  x->preserve_security_context = false;
  x->set_security_context = false;
  x->preserve_xattr = false;
  x->verbose = false;
  x->dest_info = nullptr;
  x->src_info = nullptr;
}

// True if FILE, the last operand, names an existing directory. A name that
// looks like a directory (ends in a slash) but is none is fatal.
bool target_directory_operand(char const *file) {
  char const *b = last_component(file);
  size_t blen = strlen(b);
  bool looks_like_a_dir = blen == 0 || b[blen - 1] == '/';
  struct stat st;
  int err = stat(file, &st) == 0 ? 0 : errno;
  bool is_a_dir = err == 0 && S_ISDIR(st.st_mode);
  if (err != 0 && err != ENOENT)
    error(EXIT_FAILURE, err, _("failed to access %s"), quote(file));
  if (looks_like_a_dir && !is_a_dir)
    error(EXIT_FAILURE, err, _("target %s is not a directory"), quote(file));
  return is_a_dir;
}

// Read TEXT as an id: an unsigned number in automatic base, at most MAXID.
// A minus sign is refused, and so is anything after the number: a typo such
// as "08" or "1e3" must not give files to user 0 or 1.
bool read_numeric_id(char const *text, uintmax_t *id) {
  char const *p = text;
  while (isspace(static_cast<unsigned char>(*p)))
    p++;
  if (*p == '-')
    return false;
  char *end;
  errno = 0;
  uintmax_t value = strtoumax(p, &end, 0);
  if (end == p || *end != '\0' || errno == ERANGE || value > MAXID)
    return false;
  *id = value;
  return true;
}

// NAME, which no database entry has, read as a number; not a valid one is
// fatal with INVALID_MESSAGE.
template <typename Id>
Id numeric_id(char const *name, char const *invalid_message) {
  uintmax_t id = 0;
  if (!read_numeric_id(name, &id))
    error(EXIT_FAILURE, 0, invalid_message, quote(name));
  return static_cast<Id>(id);
}

// A name that exists in the database wins over its numeric reading.
void get_ids(void) {
  owner_id = static_cast<uid_t>(-1);
  if (owner_name != nullptr) {
    struct passwd *pw = getpwnam(owner_name);
    owner_id = pw != nullptr ? pw->pw_uid : numeric_id<uid_t>(owner_name, _("invalid user %s"));
    endpwent();
  }

  group_id = static_cast<gid_t>(-1);
  if (group_name != nullptr) {
    struct group *gr = getgrnam(group_name);
    group_id = gr != nullptr ? gr->gr_gid : numeric_id<gid_t>(group_name, _("invalid group %s"));
    endgrent();
  }
}

// ---------------------------------------------------------------------------
// Compare mode.

enum { CMP_BLOCK_SIZE = 4096 };

// True if INPUT has bits beyond the file type and the permission bits.
bool extra_mode(mode_t input) {
  mode_t const mask = S_IFMT | S_IRWXU | S_IRWXG | S_IRWXO;
  return (input & ~mask) != 0;
}

// True if reading A_FD and B_FD to the end yields the same bytes. The caller
// has checked that the sizes agree; a read error counts as a difference.
bool have_same_content(int a_fd, int b_fd) {
  static char *a_buff;
  static char *b_buff;
  if (a_buff == nullptr) {
    a_buff = static_cast<char *>(xmalloc(CMP_BLOCK_SIZE));
    b_buff = static_cast<char *>(xmalloc(CMP_BLOCK_SIZE));
  }

  for (;;) {
    size_t size = full_read(a_fd, a_buff, CMP_BLOCK_SIZE);
    // A short read ends with errno 0 at the end of the file; anything else is
    // a source that could not be read, which must not pass for a match.
    if (size < CMP_BLOCK_SIZE && errno != 0)
      return false;
    if (size == 0)
      return true;
    if (full_read(b_fd, b_buff, CMP_BLOCK_SIZE) != size)
      return false;
    if (memcmp(a_buff, b_buff, size) != 0)
      return false;
  }
}

// The real user and group ids, asked once: they do not change while the
// program runs. An id the system reports as -1 together with an error
// matches no file.
struct real_ids {
  bool known;
  uid_t uid;
  bool uid_failed;
  gid_t gid;
  bool gid_failed;
};

real_ids const &get_real_ids(void) {
  static real_ids ids;
  if (!ids.known) {
    errno = 0;
    ids.uid = getuid();
    ids.uid_failed = ids.uid == static_cast<uid_t>(-1) && errno != 0;
    errno = 0;
    ids.gid = getgid();
    ids.gid_failed = ids.gid == static_cast<gid_t>(-1) && errno != 0;
    ids.known = true;
  }
  return ids;
}

// True if DEST_NAME must be written: anything short of a regular file with
// the source's size and content, the requested mode, owner and group, and no
// access entries beyond that mode. Every status check comes before any file
// is opened. When no copy is needed, *DEST_DESC is the destination, open for
// reading, for the finishing steps to act on; otherwise it is -1.
bool need_copy(char const *src_name, char const *dest_name, cp_options const *, int *dest_desc) {
  *dest_desc = -1;
  if (extra_mode(mode))
    return true;

  struct stat src_sb, dest_sb;
  if (lstat(src_name, &src_sb) != 0)
    return true;
  if (lstat(dest_name, &dest_sb) != 0)
    return true;

  if (!S_ISREG(src_sb.st_mode) || !S_ISREG(dest_sb.st_mode) || extra_mode(src_sb.st_mode) ||
      extra_mode(dest_sb.st_mode))
    return true;

  if (src_sb.st_size != dest_sb.st_size || (dest_sb.st_mode & CHMOD_MODE_BITS) != mode)
    return true;

  real_ids const &ids = get_real_ids();
  if (applied_owner_id == static_cast<uid_t>(-1)) {
    if (ids.uid_failed || dest_sb.st_uid != ids.uid)
      return true;
  } else if (dest_sb.st_uid != applied_owner_id) {
    return true;
  }

  if (applied_group_id == static_cast<gid_t>(-1)) {
    if (ids.gid_failed || dest_sb.st_gid != ids.gid)
      return true;
  } else if (dest_sb.st_gid != applied_group_id) {
    return true;
  }

  // Security contexts would be compared here; they are never enabled.

  int src_fd = open(src_name, O_RDONLY | O_CLOEXEC);
  if (src_fd < 0)
    return true;
  // The destination is opened without following a link and must be the file
  // examined above: it is the one the finishing steps then change.
  int dest_fd = open(dest_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (dest_fd < 0) {
    close(src_fd);
    return true;
  }
  struct stat dest_open_sb;
  // Access entries beyond the mode grant what a copy would take away.
  bool content_match = fstat(dest_fd, &dest_open_sb) == 0 &&
                       dest_open_sb.st_ino == dest_sb.st_ino &&
                       dest_open_sb.st_dev == dest_sb.st_dev && fd_has_extended_acl(dest_fd) == 0 &&
                       have_same_content(src_fd, dest_fd);
  close(src_fd);
  if (!content_match) {
    close(dest_fd);
    return true;
  }
  *dest_desc = dest_fd;
  return false;
}

// ---------------------------------------------------------------------------
// Finishing a placed file.

// Without security-context support there is no default context to apply.
void setdefaultfilecon(char const *) {
  if (!selinux_enabled)
    return;
}

// Give the placed file open on DESC (named NAME in messages) the requested
// owner, group and mode. Acting on the descriptor, not the name, means a
// file put under the name meanwhile is never given them.
bool change_attributes(int desc, char const *name) {
  bool ok = false;
  // Ownership first: changing the owner may clear set-ID bits, which the
  // mode then sets.
  if ((applied_owner_id != static_cast<uid_t>(-1) || applied_group_id != static_cast<gid_t>(-1)) &&
      fchown(desc, applied_owner_id, applied_group_id) != 0) {
    error(0, errno, _("cannot change ownership of %s"), quote(name));
  } else if (fchmod(desc, mode) != 0) {
    error(0, errno, _("cannot change permissions of %s"), quote(name));
  } else {
    ok = true;
  }
  if (use_default_selinux_context)
    setdefaultfilecon(name);
  return ok;
}

// Give the placed file open on DESC (named DEST in messages) the source's
// access and modification times from SRC_SB.
bool change_timestamps(struct stat const *src_sb, int desc, char const *dest) {
  struct timespec const timespec[2] = {src_sb->st_atim, src_sb->st_mtim};
  if (fdutimens(desc, nullptr, timespec) != 0) {
    error(0, errno, _("cannot set time stamps for %s"), quote(dest));
    return false;
  }
  return true;
}

bool strip(char const *name) {
  // A name that begins with "-" must reach the strip program as a file, not
  // as one of its options.
  char *safe_name = nullptr;
  if (name[0] == '-')
    safe_name = file_name_concat(".", name, nullptr);
  char const *strip_arg = safe_name != nullptr ? safe_name : name;

  // The child inherits the stdio buffers: pending progress lines must go out
  // now, or a child that fails to start would print them a second time.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == -1) {
    error(0, errno, _("fork system call failed"));
    free(safe_name);
    return false;
  }
  if (pid == 0) {
    execlp(strip_program, strip_program, strip_arg, static_cast<char *>(nullptr));
    error(EXIT_FAILURE, errno, _("cannot run %s"), strip_program);
  }
  free(safe_name);

  int status;
  if (waitpid(pid, &status, 0) < 0) {
    error(0, errno, _("waiting for strip"));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Placing files.

// Append the metalog line of ENTRY. Returns false after a diagnostic.
bool append_metalog(metalog_entry const *entry) {
  char *log_path = metalog_path(entry->name, start_dir, destdir);
  char *line = metalog_line(log_path, entry);
  bool ok = metalog_append(metalog_fd, line, strlen(line)) == 0;
  if (!ok)
    error(0, errno, _("error writing %s"), quote(metalog_file));
  free(line);
  free(log_path);
  return ok;
}

// The owner and group a metalog line records for a file with status SB: with
// --unprivileged those that -o and -g asked for, which were not applied.
void recorded_ids(struct stat const *sb, metalog_entry *entry) {
  entry->uid = unprivileged && owner_id != static_cast<uid_t>(-1) ? owner_id : sb->st_uid;
  entry->gid = unprivileged && group_id != static_cast<gid_t>(-1) ? group_id : sb->st_gid;
}

// With --metalog, append the line of the placed file open on DESC, named
// NAME. Returns false after a diagnostic.
bool log_placed_file(char const *name, int desc) {
  if (metalog_fd < 0)
    return true;
  metalog_entry entry = {};
  struct stat sb;
  if (fstat(desc, &sb) != 0 || sha256_fd(desc, entry.sha256) != 0) {
    error(0, errno, _("error reading %s"), quote(name));
    return false;
  }
  entry.name = name;
  entry.is_dir = false;
  recorded_ids(&sb, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  entry.size = sb.st_size;
  entry.mtime = sb.st_mtim;
  return append_metalog(&entry);
}

// With --metalog, append the line of the directory NAME (relative to the
// starting directory). Only a -d operand itself (FINAL) takes -o and -g;
// ancestors keep the caller's ids. Returns false after a diagnostic.
bool log_placed_directory(char const *name, bool final) {
  if (metalog_fd < 0)
    return true;
  struct stat sb;
  if (fstatat(start_dir_fd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    error(0, errno, _("cannot stat %s"), quote(name));
    return false;
  }
  metalog_entry entry = {};
  entry.name = name;
  entry.is_dir = true;
  entry.uid = sb.st_uid;
  entry.gid = sb.st_gid;
  if (final)
    recorded_ids(&sb, &entry);
  entry.mode = sb.st_mode & CHMOD_MODE_BITS;
  return append_metalog(&entry);
}

// Put FROM's content under TO (or find that it is there already, with -C).
// On success *COPY holds the file now under TO, open, for the finishing
// steps; with --atomic the new file is not under TO until it is published.
bool copy_file(char const *from, char const *to, cp_options const *x, placed_copy *copy) {
  if (copy_only_if_needed && !need_copy(from, to, x, &copy->desc)) {
    copy->atomic = false;
    copy->temp_name = nullptr;
    copy->backup_name = nullptr;
    return true;
  }
  return copy_placed(from, to, x, copy);
}

// Whether NAME, not following a final link, is the file with status SB.
bool name_leads_to(char const *name, struct stat const *sb) {
  struct stat name_sb;
  return lstat(name, &name_sb) == 0 && name_sb.st_ino == sb->st_ino && name_sb.st_dev == sb->st_dev;
}

void report_replaced(char const *name) {
  error(0, 0, _("%s was replaced while it was being placed"), quote(name));
}

// Run the strip program on the file placed for TO and open in COPY, which
// has the name COPY_NAME: TO itself, or the hidden name of an atomic copy.
// The program rewrites the file by name, so the name must still lead to the
// placed file when it starts, and what it leaves must be a file only this
// program's user could have made: a regular file of ours, with one link, on
// the placed file's device. That file, open, replaces COPY->desc and, unless
// it is yet to be published, is recorded as created by this run. A failed
// strip removes COPY_NAME. Messages name TO. Returns false after a
// diagnostic, with COPY->desc closed and -1.
bool strip_placed_file(char const *to, char const *copy_name, placed_copy *copy,
                       cp_options const *x) {
  int placed_desc = copy->desc;
  copy->desc = -1;
  struct stat placed_sb;
  bool still_placed = fstat(placed_desc, &placed_sb) == 0 && name_leads_to(copy_name, &placed_sb);
  if (close(placed_desc) != 0) {
    error(0, errno, _("failed to close %s"), quote(to));
    return false;
  }
  if (!still_placed) {
    report_replaced(to);
    return false;
  }

  if (!strip(copy_name)) {
    if (unlink(copy_name) != 0)
      error(EXIT_FAILURE, errno, _("cannot unlink %s"), to);
    return false;
  }

  int stripped_desc =
      open_safer(copy_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat sb;
  if (stripped_desc < 0 || fstat(stripped_desc, &sb) != 0 || !S_ISREG(sb.st_mode) ||
      sb.st_uid != geteuid() || sb.st_nlink != 1 || sb.st_dev != placed_sb.st_dev) {
    if (0 <= stripped_desc)
      close(stripped_desc);
    report_replaced(to);
    return false;
  }
  if (!copy->atomic)
    record_file(x->dest_info, to, &sb);
  copy->desc = stripped_desc;
  return true;
}

// With --sync, flush the placed file open on DESC (named NAME in messages).
bool sync_placed_file(int desc, char const *name) {
  if (!sync_files || flush_file(desc) == 0)
    return true;
  error(0, errno, _("error syncing %s"), quote(name));
  return false;
}

// With --sync, flush the directory that holds NAME, so that the name stays.
bool sync_placed_name(char const *name) {
  if (!sync_files)
    return true;
  char *dir;
  bool ok = flush_parent(start_dir_fd, name, &dir) == 0;
  if (!ok)
    error(0, errno, _("error syncing %s"), quote(dir != nullptr ? dir : name));
  free(dir);
  return ok;
}

bool tarvel_file_in_file(char const *from, char const *to, cp_options const *x) {
  struct stat from_sb;
  if (x->preserve_timestamps && stat(from, &from_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(from));
    return false;
  }
  placed_copy copy;
  if (!copy_file(from, to, x, &copy))
    return false;
  // An atomic copy is finished under its hidden name, or without one.
  char const *copy_name = copy.atomic && copy.temp_name != nullptr ? copy.temp_name : to;
  if (strip_files && !strip_placed_file(to, copy_name, &copy, x)) {
    discard_copy(&copy);
    return false;
  }

  // A regular file's copy already has the source's times, unless the strip
  // program has just rewritten it.
  bool ok = !(x->preserve_timestamps && (strip_files || !S_ISREG(from_sb.st_mode))) ||
            change_timestamps(&from_sb, copy.desc, to);
  ok = ok && change_attributes(copy.desc, to);
  // The data is on disk before the new file takes the name.
  ok = ok && sync_placed_file(copy.desc, to);
  if (ok)
    ok = publish_copy(to, &copy, x);
  else
    discard_copy(&copy);
  ok = ok && sync_placed_name(to);
  ok = ok && log_placed_file(to, copy.desc);
  if (close(copy.desc) != 0 && ok) {
    error(0, errno, _("failed to close %s"), quote(to));
    ok = false;
  }
  return ok;
}

bool tarvel_file_in_dir(char const *from, char const *to_dir, cp_options const *x) {
  char const *from_base = last_component(from);
  char *to = file_name_concat(to_dir, from_base, nullptr);
  bool ok = tarvel_file_in_file(from, to, x);
  free(to);
  return ok;
}

// ---------------------------------------------------------------------------
// Directory modes.

void announce_mkdir(char const *dir, void *options) {
  cp_options const *x = static_cast<cp_options const *>(options);
  if (x->verbose)
    prog_fprintf(stdout, _("creating directory %s"), quote(dir));
  if (sync_files || metalog_fd >= 0)
    created_directories.emplace_back(dir);
}

int make_ancestor(char const *dir, char const *component, void *options) {
  int r = mkdir(component, DEFAULT_MODE);
  if (r == 0)
    announce_mkdir(dir, options);
  return r;
}

// With --sync and --metalog, flush and record the directories this operand
// created, now that they have their final owner and mode, and with FINAL
// (the -d operand itself, or null) record that one too even when it was
// there already. Returns false after a diagnostic.
bool finish_directories(char const *final) {
  bool ok = true;
  bool final_listed = final == nullptr;
  for (std::string const &dir : created_directories) {
    final_listed |= final != nullptr && dir == final;
    if (sync_files) {
      char *parent = nullptr;
      if (flush_directory(start_dir_fd, dir.c_str()) != 0) {
        error(0, errno, _("error syncing %s"), quote(dir.c_str()));
        ok = false;
      } else if (flush_parent(start_dir_fd, dir.c_str(), &parent) != 0) {
        error(0, errno, _("error syncing %s"), quote(parent != nullptr ? parent : dir.c_str()));
        ok = false;
      }
      free(parent);
    }
    ok = log_placed_directory(dir.c_str(), final != nullptr && dir == final) && ok;
  }
  if (!final_listed)
    ok = log_placed_directory(final, true) && ok;
  created_directories.clear();
  return ok;
}

int process_dir(char *dir, struct savewd *wd, void *options) {
  // Most directories have all their ancestors already: one call makes them.
  int made = make_dir_directly(dir, wd, options, dir_mode, announce_mkdir, dir_mode_bits,
                               applied_owner_id, applied_group_id);
  bool ok = made != 0 ? made == 1
                      : make_dir_parents(dir, wd, make_ancestor, options, dir_mode, announce_mkdir,
                                         dir_mode_bits, applied_owner_id, applied_group_id, false);
  // Only what was created is finished when the operand failed.
  ok = finish_directories(ok ? dir : nullptr) && ok;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool tarvel_file_in_file_parents(char const *from, char *to, cp_options *x) {
  // The strip program is looked up and run from the starting directory too,
  // so with -s it must be regained even when both names are absolute.
  bool save_working_directory = !(from[0] == '/' && to[0] == '/') || strip_files;
  int status = EXIT_SUCCESS;

  struct savewd wd;
  savewd_init(&wd);
  if (!save_working_directory)
    savewd_finish(&wd);

  if (mkancesdirs(to, &wd, make_ancestor, x) == -1) {
    error(0, errno, _("cannot create directory %s"), to);
    status = EXIT_FAILURE;
  }
  // Where a child creates the ancestors, it also finishes them.
  if (!finish_directories(nullptr))
    status = EXIT_FAILURE;

  if (save_working_directory) {
    int restore_result = savewd_restore(&wd, status);
    int restore_errno = errno;
    savewd_finish(&wd);
    if (EXIT_SUCCESS < restore_result)
      return false;
    if (restore_result < 0 && status == EXIT_SUCCESS) {
      error(0, restore_errno, _("cannot create directory %s"), to);
      return false;
    }
  }

  return status == EXIT_SUCCESS && tarvel_file_in_file(from, to, x);
}

}  // namespace

// ---------------------------------------------------------------------------

int tarvel_main(int argc, char **argv, char const *localedir) {
  set_program_name(argv[0]);
  set_program_locale();
  bindtextdomain(PACKAGE, localedir);
  textdomain(PACKAGE);
  atexit(close_stdin);
  argmatch_die = usage_failure;
  // Children (the strip program, the helper that creates directories when the
  // working directory cannot be saved) must be waited for, whatever
  // disposition the caller left behind.
  signal(SIGCHLD, SIG_DFL);

  cp_options x;
  cp_option_init(&x);
  owner_name = nullptr;
  group_name = nullptr;
  strip_files = false;
  dir_arg = false;
  // Every mode passed when creating a file or directory is to be taken exactly.
  umask(0);

  // An empty suffix would make the backup name the file's own name.
  char const *backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");
  if (backup_suffix_string != nullptr && *backup_suffix_string == '\0')
    backup_suffix_string = nullptr;
  char const *version_control_string = nullptr;
  char const *specified_mode = nullptr;
  char const *target_directory = nullptr;
  bool no_target_directory = false;
  bool mkdir_and_tarvel = false;
  bool make_backups = false;
  bool strip_program_specified = false;
  int exit_status = EXIT_SUCCESS;

  int optc;
  while ((optc = getopt_long(argc, argv, "bcCsDdg:m:o:pt:TvS:Z", long_options, nullptr)) != -1) {
    switch (optc) {
      case 'b':
        make_backups = true;
        if (optarg != nullptr)
          version_control_string = optarg;
        break;
      case 'c':
        break;
      case 'C':
        copy_only_if_needed = true;
        break;
      case 's':
        strip_files = true;
        break;
      case STRIP_PROGRAM_OPTION:
        strip_program = xstrdup(optarg);
        strip_program_specified = true;
        break;
      case 'd':
        dir_arg = true;
        break;
      case 'D':
        mkdir_and_tarvel = true;
        break;
      case 'v':
        x.verbose = true;
        break;
      case 'g':
        group_name = optarg;
        break;
      case 'm':
        specified_mode = optarg;
        break;
      case 'o':
        owner_name = optarg;
        break;
      case 'p':
        x.preserve_timestamps = true;
        break;
      case 'S':
        make_backups = true;
        backup_suffix_string = optarg;
        break;
      case 't': {
        if (target_directory != nullptr)
          error(EXIT_FAILURE, 0, _("multiple target directories specified"));
        struct stat st;
        if (stat(optarg, &st) != 0)
          error(EXIT_FAILURE, errno, _("failed to access %s"), quote(optarg));
        if (!S_ISDIR(st.st_mode))
          error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(optarg));
        target_directory = optarg;
        break;
      }
      case 'T':
        no_target_directory = true;
        break;
      case ATOMIC_OPTION:
        atomic_replace = true;
        break;
      case DESTDIR_OPTION:
        destdir = optarg;
        break;
      case METALOG_OPTION:
        metalog_file = optarg;
        break;
      case SYNC_OPTION:
        sync_files = true;
        break;
      case UNPRIVILEGED_OPTION:
        unprivileged = true;
        break;
      case PRESERVE_CONTEXT_OPTION:
        error(0, 0, _("WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled"));
        break;
      case 'Z':
        if (optarg != nullptr)
          error(0, 0, _("warning: ignoring --context; it requires an SELinux-enabled kernel"));
        break;
      case GETOPT_HELP_CHAR:
        usage(EXIT_SUCCESS);
      case GETOPT_VERSION_CHAR:
        version_etc(stdout, "tarvel", PACKAGE_NAME, PACKAGE_VERSION, PACKAGE_AUTHOR,
                    static_cast<char *>(nullptr));
        exit(EXIT_SUCCESS);
      default:
        usage(EXIT_FAILURE);
    }
  }

  if (dir_arg && strip_files)
    error(EXIT_FAILURE, 0, _("the strip option may not be used when tarveling a directory"));
  if (dir_arg && target_directory != nullptr)
    error(EXIT_FAILURE, 0, _("target directory not allowed when tarveling a directory"));

  if (backup_suffix_string != nullptr) {
    if (*backup_suffix_string == '\0') {
      error(0, 0, _("invalid suffix %s"), quote(backup_suffix_string));
      usage(EXIT_FAILURE);
    }
    simple_backup_suffix = xstrdup(backup_suffix_string);
  }
  // The method word's context is translated only for its diagnostic, so that a run
  // with a valid word looks up no catalogue while it starts.
  char const *backup_context = N_("backup type");
  if (make_backups && version_control_string != nullptr && *version_control_string != '\0' &&
      argmatch(version_control_string, backup_args, backup_types, sizeof backup_types[0]) < 0)
    backup_context = _(backup_context);
  x.backup_type = make_backups ? xget_version(backup_context, version_control_string) : no_backups;

  int n_files = argc - optind;
  char **file = argv + optind;
  if (n_files <= ((target_directory != nullptr || dir_arg) ? 0 : 1)) {
    if (n_files <= 0)
      error(0, 0, _("missing file operand"));
    else
      error(0, 0, _("missing destination file operand after %s"), quote(file[0]));
    usage(EXIT_FAILURE);
  }

  if (no_target_directory) {
    if (target_directory != nullptr)
      error(EXIT_FAILURE, 0,
            _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
    if (n_files > 2) {
      error(0, 0, _("extra operand %s"), quote(file[2]));
      usage(EXIT_FAILURE);
    }
  } else if (!(dir_arg || target_directory != nullptr)) {
    if (n_files >= 2 && target_directory_operand(file[n_files - 1])) {
      target_directory = file[--n_files];
    } else if (n_files > 2) {
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(file[n_files - 1]));
    }
  }

  if (specified_mode != nullptr) {
    struct mode_change *change = mode_compile(specified_mode);
    if (change == nullptr)
      error(EXIT_FAILURE, 0, _("invalid mode %s"), quote(specified_mode));
    mode = mode_adjust(0, false, 0, change, nullptr);
    dir_mode = mode_adjust(0, true, 0, change, &dir_mode_bits);
    free(change);
  }

  if (strip_program_specified && !strip_files)
    error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));

  if (copy_only_if_needed && x.preserve_timestamps) {
    error(0, 0, _("options --compare (-C) and --preserve-timestamps are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  if (copy_only_if_needed && strip_files) {
    error(0, 0, _("options --compare (-C) and --strip are mutually exclusive"));
    usage(EXIT_FAILURE);
  }
  if (copy_only_if_needed && extra_mode(mode))
    error(0, 0,
          _("the --compare (-C) option is ignored when you specify a mode with non-permission "
            "bits"));

  if (unprivileged && metalog_file == nullptr) {
    error(0, 0, _("option --unprivileged requires --metalog"));
    usage(EXIT_FAILURE);
  }
  if (destdir != nullptr && metalog_file == nullptr) {
    error(0, 0, _("option --destdir requires --metalog"));
    usage(EXIT_FAILURE);
  }

  get_ids();
  // With --unprivileged the owner and group are only recorded.
  applied_owner_id = unprivileged ? static_cast<uid_t>(-1) : owner_id;
  applied_group_id = unprivileged ? static_cast<gid_t>(-1) : group_id;

  x.atomic = atomic_replace;
  x.atomic_named = strip_files;
  if (sync_files || metalog_file != nullptr) {
    // Directories are created while the working directory moves; their
    // names stay relative to where the program started.
    start_dir_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start_dir_fd < 0)
      start_dir_fd = AT_FDCWD;
  }
  if (metalog_file != nullptr) {
    start_dir = getcwd(nullptr, 0);
    metalog_fd = metalog_open(metalog_file);
    if (metalog_fd < 0)
      error(EXIT_FAILURE, errno, _("cannot open metalog %s"), quote(metalog_file));
  }

  if (dir_arg) {
    exit_status = savewd_process_files(n_files, file, process_dir, &x);
  } else {
    hash_init();
    if (target_directory == nullptr) {
      if (!(mkdir_and_tarvel ? tarvel_file_in_file_parents(file[0], file[1], &x)
                             : tarvel_file_in_file(file[0], file[1], &x)))
        exit_status = EXIT_FAILURE;
    } else {
      dest_info_init(&x);
      for (int i = 0; i < n_files; i++)
        if (!tarvel_file_in_dir(file[i], target_directory, &x))
          exit_status = EXIT_FAILURE;
    }
  }

  exit(exit_status);
}
