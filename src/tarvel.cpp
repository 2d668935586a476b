// The front end: the option table, reading and checking the command line, and the loop over the
// operands.
#include "tarvel.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "argmatch.h"
#include "backupfile.h"
#include "basename.h"
#include "closein.h"
#include "compare.h"
#include "config.h"
#include "copy.h"
#include "cp-hash.h"
#include "error.h"
#include "i18n.h"
#include "ids.h"
#include "metalog.h"
#include "modechange.h"
#include "place.h"
#include "progname.h"
#include "program-locale.h"
#include "quotearg.h"
#include "savewd.h"
#include "settings.h"
#include "usage.h"
#include "version-etc.h"
#include "xmalloc.h"

namespace {

// The -o and -g arguments, until get_ids turns them into ids.
char const *owner_name;
char const *group_name;

enum {
  PRESERVE_CONTEXT_OPTION = CHAR_MAX + 1,
  STRIP_PROGRAM_OPTION,
  ATOMIC_OPTION,
  DESTDIR_OPTION,
  METALOG_OPTION,
  SYNC_OPTION,
  UNPRIVILEGED_OPTION,
  USER_DATABASE_OPTION,
  LINK_OPTION,
  GETOPT_HELP_CHAR = CHAR_MIN - 2,
  GETOPT_VERSION_CHAR = CHAR_MIN - 3
};

char const short_options[] = "bcCsDdg:m:o:pt:TvS:Z";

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
    {"user-database", required_argument, nullptr, USER_DATABASE_OPTION},
    {"link", required_argument, nullptr, LINK_OPTION},
    {"help", no_argument, nullptr, GETOPT_HELP_CHAR},
    {"version", no_argument, nullptr, GETOPT_VERSION_CHAR},
    {nullptr, 0, nullptr, 0},
};

// The words of --link and what they make.
char const *const link_args[] = {"symbolic", "relative", "hard", nullptr};
link_kind const link_types[] = {LINK_SYMBOLIC, LINK_RELATIVE, LINK_HARD};

// ---------------------------------------------------------------------------
// Command-line helpers.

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

// ---------------------------------------------------------------------------
// The steps of a run.

// What the option loop leaves for the checks and the dispatch, beside the
// program-wide settings and the options record.
struct command_line {
  char const *backup_suffix_string;
  char const *version_control_string;
  char const *specified_mode;
  char const *target_directory;
  bool target_directory_missing;  // -t named a directory that does not exist yet
  bool no_target_directory;
  bool mkdir_and_tarvel;  // -D
  bool make_backups;
  bool strip_program_specified;
  bool atomic_replace;  // --atomic
  int n_files;          // the operands left after the options
  char **file;
};

// Prepare the process before the command line is read.
void start_up(char const *argv0, char const *localedir) {
  set_program_name(argv0);
  // The locale and the catalogue wait for the first text printed: a run that
  // prints nothing never loads them.
  defer_program_locale(PACKAGE, localedir);
  atexit(close_stdin);
  argmatch_die = usage_failure;
  // Children (the strip program, the helper that creates directories when the
  // working directory cannot be saved) must be waited for, whatever
  // disposition the caller left behind.
  signal(SIGCHLD, SIG_DFL);
}

// -t DIRECTORY is checked as soon as it is read, before later options; only
// a missing one waits until every option is known, since -D creates it.
void take_target_directory(char const *dir, command_line *cl) {
  if (cl->target_directory != nullptr)
    error(EXIT_FAILURE, 0, _("multiple target directories specified"));
  struct stat st;
  if (stat(dir, &st) != 0 && errno == ENOENT) {
    cl->target_directory = dir;
    cl->target_directory_missing = true;
    return;
  }
  if (stat(dir, &st) != 0)
    error(EXIT_FAILURE, errno, _("failed to access %s"), quote(dir));
  if (!S_ISDIR(st.st_mode))
    error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(dir));
  cl->target_directory = dir;
}

// Take the option OPTC (with its argument in optarg) into X, CL and the
// settings. Help and version end the process here.
void take_option(int optc, cp_options *x, command_line *cl) {
  switch (optc) {
    case 'b':
      cl->make_backups = true;
      if (optarg != nullptr)
        cl->version_control_string = optarg;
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
      cl->strip_program_specified = true;
      break;
    case 'd':
      dir_arg = true;
      break;
    case 'D':
      cl->mkdir_and_tarvel = true;
      break;
    case 'v':
      x->verbose = true;
      break;
    case 'g':
      group_name = optarg;
      break;
    case 'm':
      cl->specified_mode = optarg;
      break;
    case 'o':
      owner_name = optarg;
      break;
    case 'p':
      x->preserve_timestamps = true;
      break;
    case 'S':
      cl->make_backups = true;
      cl->backup_suffix_string = optarg;
      break;
    case 't':
      take_target_directory(optarg, cl);
      break;
    case 'T':
      cl->no_target_directory = true;
      break;
    case ATOMIC_OPTION:
      cl->atomic_replace = true;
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
    case USER_DATABASE_OPTION:
      user_database = optarg;
      break;
    case LINK_OPTION:
      link_mode = link_types[__xargmatch_internal("--link", optarg, link_args, link_types,
                                                  sizeof link_types[0], argmatch_die)];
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

// The option parser prints its complaint about a bad option itself, in the
// locale in force at that moment, so the options are read silently until one
// is bad. Then, with the locale loaded, the parser reads ARGV again from the
// start (optind 0 resets all its state) up to that option, which it reaches
// again because moving operands behind the options keeps the options in their
// order, and prints exactly its usual complaint; the options before it have
// been taken already. Ends with usage(EXIT_FAILURE).
[[noreturn]] void report_bad_option(int argc, char **argv) {
  ensure_program_locale();
  optind = 0;
  opterr = 1;
  int optc;
  do {
    optc = getopt_long(argc, argv, short_options, long_options, nullptr);
  } while (optc != '?' && optc != -1);
  usage(EXIT_FAILURE);
}

// Whether SUFFIX may end a backup's name: it must add something, and only to
// the last component, so that the backup stays beside its file.
bool valid_backup_suffix(char const *suffix) {
  return *suffix != '\0' && strchr(suffix, '/') == nullptr;
}

// Read every option of ARGV into X, CL and the settings; the operands are
// left in CL.
void parse_options(int argc, char **argv, cp_options *x, command_line *cl) {
  cp_option_init(x);
  owner_name = nullptr;
  group_name = nullptr;
  strip_files = false;
  dir_arg = false;
  // Every mode passed when creating a file or directory is to be taken exactly.
  caller_umask = umask(0);
  x->creation_mask_zero = true;

  // An empty suffix would make the backup name the file's own name, and one
  // with a slash would name a file elsewhere: the environment's is ignored.
  cl->backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");
  if (cl->backup_suffix_string != nullptr && !valid_backup_suffix(cl->backup_suffix_string))
    cl->backup_suffix_string = nullptr;

  opterr = 0;
  int optc;
  while ((optc = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    if (optc == '?')
      report_bad_option(argc, argv);
    take_option(optc, x, cl);
  }
  cl->n_files = argc - optind;
  cl->file = argv + optind;
}

// The backup suffix and method.
void check_backups(cp_options *x, command_line const *cl) {
  if (cl->backup_suffix_string != nullptr) {
    if (!valid_backup_suffix(cl->backup_suffix_string)) {
      error(0, 0, _("invalid suffix %s"), quote(cl->backup_suffix_string));
      usage(EXIT_FAILURE);
    }
    simple_backup_suffix = xstrdup(cl->backup_suffix_string);
  }
  // The method word's context is translated only for its diagnostic, so that a run
  // with a valid word looks up no catalogue while it starts.
  char const *backup_context = N_("backup type");
  char const *version_control_string = cl->version_control_string;
  if (cl->make_backups && version_control_string != nullptr && *version_control_string != '\0' &&
      argmatch(version_control_string, backup_args, backup_types, sizeof backup_types[0]) < 0)
    backup_context = _(backup_context);
  x->backup_type =
      cl->make_backups ? xget_version(backup_context, version_control_string) : no_backups;
}

// The operand count and the operand form; the last operand may become the
// target directory.
void check_operands(command_line *cl) {
  int n_files = cl->n_files;
  char **file = cl->file;
  if (n_files <= ((cl->target_directory != nullptr || dir_arg) ? 0 : 1)) {
    if (n_files <= 0)
      error(0, 0, _("missing file operand"));
    else
      error(0, 0, _("missing destination file operand after %s"), quote(file[0]));
    usage(EXIT_FAILURE);
  }

  if (cl->no_target_directory) {
    if (cl->target_directory != nullptr)
      error(EXIT_FAILURE, 0,
            _("cannot combine --target-directory (-t) and --no-target-directory (-T)"));
    if (n_files > 2) {
      error(0, 0, _("extra operand %s"), quote(file[2]));
      usage(EXIT_FAILURE);
    }
  } else if (!(dir_arg || cl->target_directory != nullptr)) {
    if (n_files >= 2 && target_directory_operand(file[n_files - 1])) {
      cl->target_directory = file[--cl->n_files];
    } else if (n_files > 2) {
      error(EXIT_FAILURE, 0, _("target %s is not a directory"), quote(file[n_files - 1]));
    }
  }
}

// The mode, the combinations with -C and -s, and the options that need
// --metalog.
void check_mode_and_combinations(cp_options const *x, command_line const *cl) {
  if (cl->specified_mode != nullptr) {
    struct mode_change *change = mode_compile(cl->specified_mode);
    if (change == nullptr)
      error(EXIT_FAILURE, 0, _("invalid mode %s"), quote(cl->specified_mode));
    mode = mode_adjust(0, false, 0, change, nullptr);
    dir_mode = mode_adjust(0, true, 0, change, &dir_mode_bits);
    free(change);
  }

  if (cl->strip_program_specified && !strip_files)
    error(0, 0, _("WARNING: ignoring --strip-program option as -s option was not specified"));

  if (copy_only_if_needed && x->preserve_timestamps) {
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
}

// --link: what does not apply to a link is refused (for a hard link, -m, -o
// and -g would change the source too) or ignored with one warning, and the
// engine is told what to make.
void check_links(cp_options *x, command_line const *cl) {
  if (link_mode == LINK_NONE)
    return;
  if (dir_arg)
    error(EXIT_FAILURE, 0, _("the --link option may not be used when tarveling a directory"));
  bool ignored = x->preserve_timestamps || strip_files || copy_only_if_needed;
  if (link_mode == LINK_HARD) {
    if (cl->specified_mode != nullptr || owner_name != nullptr || group_name != nullptr) {
      error(0, 0, _("options -m, -o and -g do not apply to hard links"));
      usage(EXIT_FAILURE);
    }
    if (ignored)
      error(0, 0, _("warning: options -p, -s and -C do not apply to hard links"));
  } else {
    // With --metalog, -o and -g are what the link's line records.
    bool ids_unused = (owner_name != nullptr || group_name != nullptr) && metalog_file == nullptr;
    if (ignored || ids_unused || cl->specified_mode != nullptr)
      error(0, 0, _("warning: options -m, -o, -g, -p, -s and -C do not apply to symbolic links"));
  }
  x->preserve_timestamps = false;
  strip_files = false;
  copy_only_if_needed = false;
  x->symbolic_link = link_mode != LINK_HARD;
  x->hard_link = link_mode == LINK_HARD;
}

// SOURCE_DATE_EPOCH, for --metalog: a decimal number of seconds, as
// reproducible builds give it. A value that is not one stops the run before
// anything is placed, rather than leaving a metalog that differs from build
// to build.
void read_source_date_epoch(void) {
  char const *value = getenv("SOURCE_DATE_EPOCH");
  if (metalog_file == nullptr || value == nullptr)
    return;
  uintmax_t seconds = 0;
  bool valid = *value != '\0';
  for (char const *p = value; valid && *p != '\0'; p++) {
    valid = '0' <= *p && *p <= '9' &&
            seconds <= (static_cast<uintmax_t>(INTMAX_MAX) - static_cast<uintmax_t>(*p - '0')) / 10;
    seconds = seconds * 10 + static_cast<uintmax_t>(*p - '0');
  }
  time_t const epoch = static_cast<time_t>(seconds);
  if (!valid || epoch < 0 || static_cast<uintmax_t>(epoch) != seconds)
    error(EXIT_FAILURE, 0, _("invalid SOURCE_DATE_EPOCH %s"), quote(value));
  source_date_epoch = epoch;
  source_date_epoch_set = true;
}

// Every check after parsing, in its fixed order, then the ids.
void check_command_line(cp_options *x, command_line *cl) {
  // Without -D a missing target directory is the error it was when -t was read.
  if (cl->target_directory_missing && !cl->mkdir_and_tarvel)
    error(EXIT_FAILURE, ENOENT, _("failed to access %s"), quote(cl->target_directory));
  if (dir_arg && strip_files)
    error(EXIT_FAILURE, 0, _("the strip option may not be used when tarveling a directory"));
  if (dir_arg && cl->target_directory != nullptr)
    error(EXIT_FAILURE, 0, _("target directory not allowed when tarveling a directory"));
  check_backups(x, cl);
  check_operands(cl);
  check_mode_and_combinations(x, cl);
  check_links(x, cl);
  read_source_date_epoch();

  get_ids(owner_name, group_name, user_database);
  // With --unprivileged the owner and group are only recorded.
  applied_owner_id = unprivileged ? static_cast<uid_t>(-1) : owner_id;
  applied_group_id = unprivileged ? static_cast<gid_t>(-1) : group_id;

  x->atomic = cl->atomic_replace;
  x->private_dir = strip_files;
  // Cross builds name the target's strip program in the environment; the
  // option, given for this one run, wins over it.
  if (strip_files && !cl->strip_program_specified) {
    char const *from_environment = getenv("STRIPPROG");
    if (from_environment != nullptr && *from_environment != '\0')
      strip_program = from_environment;
  }
  x->sync = sync_files;
}

// The starting directory and the metalog, for --metalog.
void open_run_files(void) {
  if (metalog_file != nullptr) {
    // Directories are created while the working directory moves; a relative
    // --destdir stays relative to where the program started.
    start_dir_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start_dir_fd < 0)
      start_dir_fd = AT_FDCWD;
  }
  if (metalog_file != nullptr) {
    bool not_regular;
    metalog_fd = metalog_open(metalog_file, 0666 & ~caller_umask, &not_regular);
    if (metalog_fd < 0 && not_regular)
      error(EXIT_FAILURE, 0, _("%s is not a regular file"), quote(metalog_file));
    if (metalog_fd < 0)
      error(EXIT_FAILURE, errno, _("cannot open metalog %s"), quote(metalog_file));
  }
}

// Whether two of the N_FILES operands FILE end in the same last component:
// only then can one land on a name another has just placed in the target
// directory.
bool some_last_component_repeats(int n_files, char **file) {
  std::vector<char const *> bases(static_cast<size_t>(n_files));
  for (int i = 0; i < n_files; i++)
    bases[static_cast<size_t>(i)] = last_component(file[i]);
  auto before = [](char const *a, char const *b) { return strcmp(a, b) < 0; };
  std::sort(bases.begin(), bases.end(), before);
  auto same = [](char const *a, char const *b) { return strcmp(a, b) == 0; };
  return std::adjacent_find(bases.begin(), bases.end(), same) != bases.end();
}

// Hand the operands to the driver of their form. Returns the exit status.
int dispatch(cp_options *x, command_line const *cl) {
  if (dir_arg)
    return savewd_process_files(cl->n_files, cl->file, process_dir, x);

  int exit_status = EXIT_SUCCESS;
  hash_init();
  if (cl->target_directory == nullptr) {
    if (!(cl->mkdir_and_tarvel ? tarvel_file_in_file_parents(cl->file[0], cl->file[1], x)
                               : tarvel_file_in_file(cl->file[0], cl->file[1], x)))
      exit_status = EXIT_FAILURE;
  } else {
    // -D -t makes the target directory with its missing ancestors first.
    if (cl->target_directory_missing &&
        !make_target_directory(cl->target_directory, cl->n_files, cl->file, x))
      return EXIT_FAILURE;
    // The set of files this run made is asked only about a name placed
    // twice; without one, a copy's identity need not be read back to fill it.
    if (some_last_component_repeats(cl->n_files, cl->file))
      dest_info_init(x);
    for (int i = 0; i < cl->n_files; i++)
      if (!tarvel_file_in_dir(cl->file[i], cl->target_directory, x))
        exit_status = EXIT_FAILURE;
  }
  return exit_status;
}

}  // namespace

// ---------------------------------------------------------------------------

int tarvel_main(int argc, char **argv, char const *localedir) {
  start_up(argv[0], localedir);
  cp_options x;
  command_line cl = {};
  parse_options(argc, argv, &x, &cl);
  check_command_line(&x, &cl);
  open_run_files();
  x.digest_data = 0 <= metalog_fd;
  exit(dispatch(&x, &cl));
}
