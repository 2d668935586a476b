// The ordinary identity that tests switch to: when the tests run as root (CI
// does), a child becomes uid and gid 65534 so that permission checks apply to
// it, and the files it must change are handed to that identity first.
#ifndef TARVEL_TESTS_SUPPORT_IDENTITY_H
#define TARVEL_TESTS_SUPPORT_IDENTITY_H

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

// The user and group id of the ordinary identity.
constexpr uid_t kUnprivilegedId = 65534;

// Drop the supplementary groups and take GID, then take UID; an id of -1 is
// left as it is. Returns false if a step failed. Uses only calls that are safe
// in a child forked from a threaded test.
inline bool switch_identity(uid_t uid, gid_t gid) {
  if (gid != static_cast<gid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(gid) != 0))
    return false;
  return uid == static_cast<uid_t>(-1) || setuid(uid) == 0;
}

// As root, become the ordinary identity; as anyone else stay as we are, since
// the permission checks already apply. Returns false if the switch failed.
inline bool become_unprivileged() {
  if (geteuid() != 0)
    return true;
  return switch_identity(kUnprivilegedId, kUnprivilegedId);
}

// Hand PATH (not what a final link names) to the identity that
// become_unprivileged switches to. Returns false if that failed.
inline bool give_to_unprivileged(std::string const &path) {
  if (geteuid() != 0)
    return true;
  return lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
}

// In a child: make the directory DIR with MODE in the working directory, hand
// it to the ordinary identity and become that identity, so that DIR's
// permissions apply to the child as to DIR's owner. Returns false if a step
// failed.
inline bool make_dir_and_become_its_owner(char const *dir, mode_t mode) {
  return mkdir(dir, mode) == 0 && give_to_unprivileged(dir) && become_unprivileged();
}

#endif
