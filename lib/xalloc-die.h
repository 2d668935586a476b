// Report memory exhaustion and end the process with status exit_failure.
#ifndef TARVEL_XALLOC_DIE_H
#define TARVEL_XALLOC_DIE_H

[[noreturn]] void xalloc_die(void);

#endif
