// Privilege sets over the kernel's capability sets. Only the effective set is asked
// about, once per run.
#include "priv-set.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct priv_set {
  uint64_t capabilities;  // bit N is capability N
};

// Straight to the kernel: no capability library is needed for one query.
static int system_capget(struct __user_cap_header_struct *header,
                         struct __user_cap_data_struct *data) {
  return static_cast<int>(syscall(SYS_capget, header, data));
}

struct priv_set_calls priv_set_calls = {system_capget};

priv_set_t *priv_allocset(void) {
  priv_set_t *set = static_cast<priv_set_t *>(calloc(1, sizeof *set));
  if (set == nullptr)
    errno = ENOMEM;
  return set;
}

int getppriv(char const *set_name, priv_set_t *set) {
  if (strcmp(set_name, PRIV_EFFECTIVE) != 0) {
    errno = EINVAL;
    return -1;
  }

  // Version 3 describes 64 capabilities in two 32-bit words.
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (priv_set_calls.capget(&header, data) != 0)
    return -1;
  set->capabilities = data[0].effective | static_cast<uint64_t>(data[1].effective) << 32;
  return 0;
}

bool priv_ismember(priv_set_t const *set, char const *priv_name) {
  int capability;
  if (strcmp(priv_name, PRIV_FILE_CHOWN) == 0)
    capability = CAP_CHOWN;
  else if (strcmp(priv_name, PRIV_FILE_OWNER) == 0)
    capability = CAP_FOWNER;
  else
    return false;
  return (set->capabilities >> capability) & 1;
}

void priv_freeset(priv_set_t *set) {
  free(set);
}
