#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>

uid_t owner_id;
gid_t group_id;
uid_t applied_owner_id;
gid_t applied_group_id;

mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

bool copy_only_if_needed;
bool strip_files;
char const *strip_program = "strip";
bool dir_arg;

bool selinux_enabled = false;
bool use_default_selinux_context = true;

bool sync_files;
char const *metalog_file;
char const *destdir;
bool unprivileged;

int start_dir_fd = AT_FDCWD;
int metalog_fd = -1;
