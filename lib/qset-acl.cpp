// Exact mode with the minimal access list. The file's list kind decides what is
// written: an entry-per-principal list in the convention the file already uses, or
// else an owner/group/other list; where the file system has no lists, a mode change.
#include "qset-acl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "acl-layer.h"

int chmod_or_fchmod(char const *name, int desc, mode_t mode) {
  return desc != -1 ? fchmod(desc, mode) : chmod(name, mode);
}

// The descriptor form whenever there is a descriptor, so the name is not resolved again.
static int acl_call(char const *name, int desc, int cmd, int nentries, void *buf) {
  return desc != -1 ? facl(desc, cmd, nentries, buf) : acl(name, cmd, nentries, buf);
}

enum list_convention { no_convention, old_convention, new_convention };

// Entries read on the first try; enough for nearly every file without heap memory.
enum { ace_buffer_entries = 333 };

// Which entry-per-principal convention the file's list is written in, or
// no_convention when it has no such list. Returns -1 with errno ENOMEM when the
// read buffer cannot grow.
static int detect_convention(char const *name, int desc, enum list_convention *convention) {
  ace_t entries_buffer[ace_buffer_entries];
  ace_t *entries = entries_buffer;
  ace_t *heap_entries = nullptr;
  size_t capacity = ace_buffer_entries;
  size_t const max_capacity =
      INT_MAX < SIZE_MAX / sizeof(ace_t) ? INT_MAX : SIZE_MAX / sizeof(ace_t);

  int count;
  for (;;) {
    count = acl_call(name, desc, ACE_GETACL, static_cast<int>(capacity), entries);
    if (!(count < 0 && errno == ENOSPC))
      break;
    free(heap_entries);
    heap_entries = nullptr;
    if (capacity > max_capacity / 2) {
      errno = ENOMEM;
      return -1;
    }
    capacity *= 2;
    heap_entries = static_cast<ace_t *>(malloc(capacity * sizeof(ace_t)));
    if (heap_entries == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    entries = heap_entries;
  }

  // A failed read only means the file has no list of this kind.
  *convention = no_convention;
  if (count > 0) {
    *convention = new_convention;
    for (int i = 0; i < count; i++) {
      if (entries[i].a_flags & (OLD_ACE_OWNER | OLD_ACE_GROUP | OLD_ACE_OTHER)) {
        *convention = old_convention;
        break;
      }
    }
  }
  free(heap_entries);
  return 0;
}

// Access bits of the permission bits PERMS (read 4, write 2, execute 1) of one class.
static uint32_t access_bits(mode_t perms) {
  return ((perms & 4) ? ACE_READ_DATA : 0) | ((perms & 2) ? ACE_WRITE_DATA | ACE_APPEND_DATA : 0) |
         ((perms & 1) ? ACE_EXECUTE : 0);
}

static ace_t make_ace(uint16_t type, uint16_t flags, uint32_t mask) {
  ace_t entry;
  entry.a_who = 0;
  entry.a_access_mask = mask;
  entry.a_flags = flags;
  entry.a_type = type;
  return entry;
}

// Fill ENTRIES with the minimal list for MODE in CONVENTION; returns the entry count.
static int build_ace_list(enum list_convention convention, mode_t mode, ace_t entries[6]) {
  mode_t const owner = (mode >> 6) & 7;
  mode_t const group = (mode >> 3) & 7;
  mode_t const other = mode & 7;
  uint16_t const allow = ACE_ACCESS_ALLOWED_ACE_TYPE;
  uint16_t const deny = ACE_ACCESS_DENIED_ACE_TYPE;

  if (convention == old_convention) {
    entries[0] = make_ace(allow, OLD_ACE_OWNER, owner);
    entries[1] = make_ace(allow, OLD_ACE_GROUP, group);
    entries[2] = make_ace(allow, OLD_ACE_OTHER, other);
    return 3;
  }

  // What the owner may always do to its own file, and what everyone may always read.
  uint32_t const owner_base =
      ACE_WRITE_NAMED_ATTRS | ACE_WRITE_ATTRIBUTES | ACE_WRITE_ACL | ACE_WRITE_OWNER;
  uint32_t const everyone_base =
      ACE_READ_NAMED_ATTRS | ACE_READ_ATTRIBUTES | ACE_READ_ACL | ACE_SYNCHRONIZE;
  uint16_t const group_flags = ACE_GROUP | ACE_IDENTIFIER_GROUP;

  // Each permission bit of a class lands in exactly one of its two entries.
  entries[0] = make_ace(deny, ACE_OWNER, access_bits(~owner & 7));
  entries[1] = make_ace(allow, ACE_OWNER, owner_base | access_bits(owner));
  entries[2] = make_ace(deny, group_flags, access_bits(~group & 7));
  entries[3] = make_ace(allow, group_flags, access_bits(group));
  entries[4] = make_ace(deny, ACE_EVERYONE, owner_base | access_bits(~other & 7));
  entries[5] = make_ace(allow, ACE_EVERYONE, everyone_base | access_bits(other));
  return 6;
}

// The whole step. SPECIAL_BITS_POSSIBLE says whether the file may carry set-user-ID,
// set-group-ID or sticky bits before the step.
static int set_list_and_mode(char const *name, int desc, mode_t mode, bool special_bits_possible) {
  enum list_convention convention;
  if (detect_convention(name, desc, &convention) != 0)
    return -1;

  bool list_set = false;
  if (convention != no_convention) {
    ace_t entries[6];
    int count = build_ace_list(convention, mode, entries);
    if (acl_call(name, desc, ACE_SETACL, count, entries) == 0) {
      list_set = true;
    } else if (errno == ENOSYS) {
      return chmod_or_fchmod(name, desc, mode);
    } else if (!(errno == EINVAL || errno == ENOTSUP)) {
      return -1;
    }
    // EINVAL or ENOTSUP: this kind of list cannot be set here; the other kind may.
  }

  if (!list_set) {
    aclent_t entries[3];
    entries[0].a_type = USER_OBJ;
    entries[0].a_id = 0;
    entries[0].a_perm = (mode >> 6) & 7;
    entries[1].a_type = GROUP_OBJ;
    entries[1].a_id = 0;
    entries[1].a_perm = (mode >> 3) & 7;
    entries[2].a_type = OTHER_OBJ;
    entries[2].a_id = 0;
    entries[2].a_perm = mode & 7;
    if (acl_call(name, desc, SETACL, 3, entries) != 0) {
      if (errno == ENOSYS || errno == EOPNOTSUPP)
        return chmod_or_fchmod(name, desc, mode);
      return -1;
    }
  }

  // A list carries only the nine permission bits, and writing it sets exactly those:
  // the set-user-ID, set-group-ID and sticky bits are not in it, and a list change
  // leaves any the file had before in place. The whole mode is set afterwards only
  // when one of those bits is wanted or may be there to clear.
  if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 || special_bits_possible)
    return chmod_or_fchmod(name, desc, mode);
  return 0;
}

int qset_acl(char const *name, int desc, mode_t mode) {
  return set_list_and_mode(name, desc, mode, true);
}

int qset_acl_new_file(char const *name, int desc, mode_t mode) {
  return set_list_and_mode(name, desc, mode, false);
}

// The kernel keeps a file's access list beyond its mode in this attribute; a file
// without one has no entries but those of its mode.
static char const access_acl_name[] = "system.posix_acl_access";

int qset_acl_created(char const *name, int desc, mode_t mode, mode_t created_mode,
                     bool may_have_list) {
  if (desc == -1 || (mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0)
    return qset_acl_new_file(name, desc, mode);

  // Only the file's owner may change its list, and this process made the file a
  // moment ago: what the query finds is what the file inherited, and stays so.
  if (may_have_list && (fgetxattr(desc, access_acl_name, nullptr, 0) >= 0 ||
                        !(errno == ENODATA || errno == EOPNOTSUPP)))
    return qset_acl_new_file(name, desc, mode);

  // No list: the mode alone decides, and the creation gave at most MODE.
  if (created_mode == static_cast<mode_t>(-1)) {
    struct stat st;
    if (fstat(desc, &st) != 0)
      return -1;
    created_mode = st.st_mode;
  }
  if ((created_mode & 07777) == mode)
    return 0;
  return fchmod(desc, mode);
}
