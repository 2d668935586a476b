// The access-list calls on this system. Lists of the entry-per-principal kind do not
// exist here; an owner/group/other list is the kernel's access list, kept in the
// file's "system.posix_acl_access" extended attribute.
#include "acl-layer.h"

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

static char const access_acl_name[] = "system.posix_acl_access";

// The attribute's layout: a version header, then the entries in tag order.
struct minimal_acl_xattr {
  struct posix_acl_xattr_header header;
  struct posix_acl_xattr_entry entry[3];
};

// The owner, group and other entries of the list, in the order the kernel requires.
static int const minimal_tags[3] = {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER};
static int const minimal_types[3] = {USER_OBJ, GROUP_OBJ, OTHER_OBJ};

// Encode ENTRIES, which must be exactly one each of USER_OBJ, GROUP_OBJ and OTHER_OBJ
// with permissions of at most rwx. Returns false (errno EINVAL) for any other list:
// naming users or groups is not needed by this program.
static bool encode_minimal(int nentries, aclent_t const *entries, struct minimal_acl_xattr *value) {
  if (nentries != 3 || entries == nullptr) {
    errno = EINVAL;
    return false;
  }
  bool filled[3] = {false, false, false};
  value->header.a_version = htole32(POSIX_ACL_XATTR_VERSION);
  for (int i = 0; i < nentries; i++) {
    int slot = 0;
    while (slot < 3 && minimal_types[slot] != entries[i].a_type)
      slot++;
    if (slot == 3 || filled[slot] || (entries[i].a_perm & ~7) != 0) {
      errno = EINVAL;
      return false;
    }
    filled[slot] = true;
    value->entry[slot].e_tag = htole16(minimal_tags[slot]);
    value->entry[slot].e_perm = htole16(entries[i].a_perm);
    value->entry[slot].e_id = htole32(ACL_UNDEFINED_ID);
  }
  return true;
}

// One implementation for both forms: FD when it is not -1, else PATH.
static int system_acl_call(char const *path, int fd, int cmd, int nentries, void *buf) {
  switch (cmd) {
    case ACE_GETACL:
    case ACE_SETACL:
      errno = ENOSYS;
      return -1;

    case SETACL: {
      struct minimal_acl_xattr value;
      if (!encode_minimal(nentries, static_cast<aclent_t const *>(buf), &value))
        return -1;
      // Writing the minimal list makes the kernel drop any extended entries and set the
      // permission bits from the three entries.
      int result = fd != -1 ? fsetxattr(fd, access_acl_name, &value, sizeof value, 0)
                            : setxattr(path, access_acl_name, &value, sizeof value, 0);
      if (result != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        errno = EOPNOTSUPP;
      return result;
    }

    default:
      errno = EINVAL;
      return -1;
  }
}

static int system_acl(char const *path, int cmd, int nentries, void *buf) {
  return system_acl_call(path, -1, cmd, nentries, buf);
}

static int system_facl(int fd, int cmd, int nentries, void *buf) {
  return system_acl_call(nullptr, fd, cmd, nentries, buf);
}

static_assert(sizeof(struct minimal_acl_xattr) ==
                  sizeof(struct posix_acl_xattr_header) + 3 * sizeof(struct posix_acl_xattr_entry),
              "the attribute value must have no padding");

struct acl_calls acl_calls = {system_acl, system_facl};

int acl(char const *path, int cmd, int nentries, void *buf) {
  return acl_calls.acl(path, cmd, nentries, buf);
}

int facl(int fd, int cmd, int nentries, void *buf) {
  return acl_calls.facl(fd, cmd, nentries, buf);
}
