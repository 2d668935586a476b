// The --help text and the hint after a usage error.
#include "usage.h"

#include <cstdio>
#include <cstdlib>

#include "i18n.h"
#include "progname.h"
#include "version-etc.h"

// The value of STATUS alone picks the branch, and both branches fall through to the one exit() at
// the end, which is what keeps the [[noreturn]] promise of the declaration. The help goes out as a
// run of separate messages, so the order of the calls is the order of the text on the screen.
void usage(int status) {
  if (status != EXIT_SUCCESS) {
    emit_try_help();
  } else {
    // The only message here that is a format string: its four %s take the four program_name
    // arguments in turn. A further usage form needs a further argument, a translation has to keep
    // all four conversions, and a literal percent sign would have to be written %%.
    printf(_("Usage: %s [OPTION]... [-T] SOURCE DEST\n"
             "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
             "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
             "  or:  %s [OPTION]... -d DIRECTORY...\n"),
           program_name, program_name, program_name, program_name);
    // From here on fputs writes the text as it stands, so a percent sign in it would need no
    // doubling. The adjacent literals join into a single string, which _() receives whole.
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
    // The quoted KIND words are what the user has to type, so a translation must leave them as
    // they are and only reword the explanation around them.
    fputs(_("      --link=KIND     make DEST a link to SOURCE instead of a copy: KIND is\n"
            "                        'symbolic', 'relative' (a symbolic link relative to\n"
            "                        DEST's directory) or 'hard'\n"
            "      --user-database=DIR  look up -o and -g names in DIR/passwd and\n"
            "                        DIR/group, the target system's files\n"),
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
    // The opening newline sets this paragraph off from the option list, and the blank line at its
    // end leads into the table of values, so the next call has to follow directly.
    fputs(_("\n"
            "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
            "The version control method may be selected via the --backup option or through\n"
            "the VERSION_CONTROL environment variable.  Here are the values:\n"
            "\n"),
          stdout);
    // Each row gives two spellings of one method, for example 'numbered' and 't'. This is text
    // only: a change to the accepted words does not reach it by itself.
    fputs(_("  none, off       never make backups (even if --backup is given)\n"
            "  numbered, t     make numbered backups\n"
            "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
            "  simple, never   always make simple backups\n"),
          stdout);
    emit_ancillary_info();
  }
  // STATUS is passed on unchanged, so a call with 2 prints the hint and ends with 2. exit() also
  // flushes what stdio still holds for standard output.
  exit(status);
}

// Control does not come back to the caller, since usage() ends the process, though this function's
// own type does not say so.
void usage_failure(void) {
  usage(EXIT_FAILURE);
}
