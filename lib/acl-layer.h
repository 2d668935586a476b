// The two access-control-list calls the permission step is written against: acl (by
// name) and facl (by descriptor), with their entry records, commands and constants.
// This system has no list of the entry-per-principal kind, so reading one fails with
// ENOSYS; setting a three-entry owner/group/other list writes the file's minimal
// access list, which also sets its permission bits. A file system without lists
// answers EOPNOTSUPP. The calls go through a table that tests swap.
#ifndef TARVEL_ACL_LAYER_H
#define TARVEL_ACL_LAYER_H

#include <sys/types.h>

#include <cstdint>

// One entry of the entry-per-principal kind.
typedef struct ace {
  uid_t a_who;             // user or group named; 0 for owner, group and everyone entries
  uint32_t a_access_mask;  // ACE_* access bits
  uint16_t a_flags;        // whom the entry applies to
  uint16_t a_type;         // allow or deny
} ace_t;

// One entry of the owner/group/other kind.
typedef struct aclent {
  int a_type;       // USER_OBJ, GROUP_OBJ or OTHER_OBJ
  uid_t a_id;       // 0 for the three entries used here
  uint16_t a_perm;  // read 4, write 2, execute 1
} aclent_t;

// Access bits.
inline constexpr uint32_t ACE_READ_DATA = 0x00000001;
inline constexpr uint32_t ACE_WRITE_DATA = 0x00000002;
inline constexpr uint32_t ACE_APPEND_DATA = 0x00000004;
inline constexpr uint32_t ACE_READ_NAMED_ATTRS = 0x00000008;
inline constexpr uint32_t ACE_WRITE_NAMED_ATTRS = 0x00000010;
inline constexpr uint32_t ACE_EXECUTE = 0x00000020;
inline constexpr uint32_t ACE_READ_ATTRIBUTES = 0x00000080;
inline constexpr uint32_t ACE_WRITE_ATTRIBUTES = 0x00000100;
inline constexpr uint32_t ACE_READ_ACL = 0x00020000;
inline constexpr uint32_t ACE_WRITE_ACL = 0x00040000;
inline constexpr uint32_t ACE_WRITE_OWNER = 0x00080000;
inline constexpr uint32_t ACE_SYNCHRONIZE = 0x00100000;

// Entry flags. The OLD_ACE_* values mark lists written in the older convention, where
// every entry allows and its mask is the three permission bits themselves.
inline constexpr uint16_t ACE_IDENTIFIER_GROUP = 0x0040;
inline constexpr uint16_t ACE_OWNER = 0x1000;
inline constexpr uint16_t ACE_GROUP = 0x2000;
inline constexpr uint16_t ACE_EVERYONE = 0x4000;
inline constexpr uint16_t OLD_ACE_OWNER = 0x0100;
inline constexpr uint16_t OLD_ACE_GROUP = 0x0200;
inline constexpr uint16_t OLD_ACE_OTHER = 0x0400;

// Entry types.
inline constexpr uint16_t ACE_ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr uint16_t ACE_ACCESS_DENIED_ACE_TYPE = 1;

// Owner/group/other entry types.
inline constexpr int USER_OBJ = 0x01;
inline constexpr int GROUP_OBJ = 0x04;
inline constexpr int OTHER_OBJ = 0x20;

// Commands: read ace_t entries into a buffer of NENTRIES (returns the count; ENOSPC
// when it is too small), replace the list by NENTRIES ace_t entries, replace it by
// NENTRIES aclent_t entries (both return 0).
inline constexpr int ACE_GETACL = 4;
inline constexpr int ACE_SETACL = 5;
inline constexpr int SETACL = 1;

// Run CMD on the file named PATH, or on the file open on FD. Return as the command
// says, or -1 with errno.
int acl(char const *path, int cmd, int nentries, void *buf);
int facl(int fd, int cmd, int nentries, void *buf);

// The implementations behind acl and facl; tests swap them to fake a file system.
struct acl_calls {
  int (*acl)(char const *path, int cmd, int nentries, void *buf);
  int (*facl)(int fd, int cmd, int nentries, void *buf);
};
extern struct acl_calls acl_calls;

#endif
