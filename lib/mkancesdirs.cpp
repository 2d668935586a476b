// Creating the missing ancestors of a file name, each relative to its parent.
#include "mkancesdirs.h"

#include <cerrno>

ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                      int (*make_dir)(char const *file, char const *component, void *arg),
                      void *make_dir_arg) {
  char *component = file;
  char *sep = nullptr;
  // Once an ancestor has been made here, everything below it is ours too:
  // enter those without following a symbolic link someone put in their place.
  bool made_dir = false;

  for (char *p = file; *p; p++) {
    char c = p[0];
    if (p[1] == '/') {
      if (c != '/') {
        sep = p + 1;
      }
    } else if (c == '/' && p[1] && sep) {
      bool is_dot = sep - component == 1 && component[0] == '.';
      if (!is_dot) {
        bool is_dot_dot = sep - component == 2 && component[0] == '.' && component[1] == '.';
        int make_dir_errno = 0;
        int chdir_options = 0;

        *sep = '\0';
        if (is_dot_dot) {
          made_dir = false;
        } else {
          switch (make_dir(file, component, make_dir_arg)) {
            case 0:
              chdir_options |= SAVEWD_CHDIR_READABLE;
              made_dir = true;
              break;
            case 1:
              made_dir = true;
              break;
            default:
              make_dir_errno = errno;
              break;
          }
        }
        if (made_dir) {
          chdir_options |= SAVEWD_CHDIR_NOFOLLOW;
        }

        int chdir_result = savewd_chdir(wd, component, chdir_options, nullptr);
        if (chdir_result != -1) {
          *sep = '/';
        }
        if (chdir_result != 0) {
          // Entering an ancestor we could not create fails with ENOENT; the
          // reason worth reporting is why creating it failed.
          if (make_dir_errno != 0 && errno == ENOENT) {
            errno = make_dir_errno;
          }
          return chdir_result;
        }
      }
      component = p + 1;
    }
  }
  return component - file;
}
