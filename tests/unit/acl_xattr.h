// Reading and writing the kernel's access-list attributes in tests, to set up
// inherited lists and to see what a file ends up with.
#ifndef TARVEL_TESTS_UNIT_ACL_XATTR_H
#define TARVEL_TESTS_UNIT_ACL_XATTR_H

#include <endian.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct AclEntry {
  int tag;
  int perm;
  uint32_t id;
};

// Write ENTRIES (in the kernel's tag order) as the attribute NAME of FILE.
// Returns 0, or -1 with errno.
inline int write_acl_xattr(std::string const &file, char const *name,
                           std::vector<AclEntry> const &entries) {
  std::vector<unsigned char> value(sizeof(posix_acl_xattr_header) +
                                   entries.size() * sizeof(posix_acl_xattr_entry));
  posix_acl_xattr_header header = {htole32(POSIX_ACL_XATTR_VERSION)};
  memcpy(value.data(), &header, sizeof header);
  for (size_t i = 0; i < entries.size(); i++) {
    posix_acl_xattr_entry entry = {htole16(static_cast<uint16_t>(entries[i].tag)),
                                   htole16(static_cast<uint16_t>(entries[i].perm)),
                                   htole32(entries[i].id)};
    memcpy(value.data() + sizeof header + i * sizeof entry, &entry, sizeof entry);
  }
  return setxattr(file.c_str(), name, value.data(), value.size(), 0);
}

// The entries of FILE's access list; empty when the file has none beyond its mode.
// *ERROR receives the errno of a failed read other than "no such attribute".
inline std::vector<AclEntry> read_access_acl(std::string const &file, int *error) {
  std::vector<AclEntry> entries;
  *error = 0;
  unsigned char value[4096];
  ssize_t size = getxattr(file.c_str(), "system.posix_acl_access", value, sizeof value);
  if (size < 0) {
    if (errno != ENODATA)
      *error = errno;
    return entries;
  }
  for (size_t offset = sizeof(posix_acl_xattr_header);
       offset + sizeof(posix_acl_xattr_entry) <= static_cast<size_t>(size);
       offset += sizeof(posix_acl_xattr_entry)) {
    posix_acl_xattr_entry entry;
    memcpy(&entry, value + offset, sizeof entry);
    entries.push_back({le16toh(entry.e_tag), le16toh(entry.e_perm), le32toh(entry.e_id)});
  }
  return entries;
}

// Whether ENTRIES name anything beyond owner, group and other.
inline bool has_extended_entries(std::vector<AclEntry> const &entries) {
  for (auto const &entry : entries)
    if (entry.tag != ACL_USER_OBJ && entry.tag != ACL_GROUP_OBJ && entry.tag != ACL_OTHER)
      return true;
  return false;
}

#endif
