// The process's privileges, asked by name: "file_chown" (may give files away) and
// "file_owner" (acts as the owner of any file). Here they are the effective
// capabilities CAP_CHOWN and CAP_FOWNER. The copy options use them to decide
// whether a failed ownership change can be tolerated.
#ifndef TARVEL_PRIV_SET_H
#define TARVEL_PRIV_SET_H

#include <linux/capability.h>

#define PRIV_EFFECTIVE "Effective"
#define PRIV_FILE_CHOWN "file_chown"
#define PRIV_FILE_OWNER "file_owner"

struct priv_set;
typedef struct priv_set priv_set_t;

// A new, empty set; null (errno ENOMEM) when memory runs out.
priv_set_t *priv_allocset(void);

// Fill SET with the process's privileges of the set named SET_NAME (only
// PRIV_EFFECTIVE exists). Returns 0, or -1 with errno (EINVAL for another name).
int getppriv(char const *set_name, priv_set_t *set);

// Whether SET holds the privilege PRIV_NAME; false for an unknown name.
bool priv_ismember(priv_set_t const *set, char const *priv_name);

// Release SET; null is ignored.
void priv_freeset(priv_set_t *set);

// The capability query behind getppriv; tests swap it to fake a process's privileges.
struct priv_set_calls {
  int (*capget)(struct __user_cap_header_struct *header, struct __user_cap_data_struct *data);
};
extern struct priv_set_calls priv_set_calls;

#endif
