// Stops for broken internal invariants (an impossible state of a record, an
// options record that breaks its rules). Unlike assert(), they hold in every
// build: ordinary input never reaches them, and going on would be worse.
#ifndef TARVEL_CONTRACT_H
#define TARVEL_CONTRACT_H

// Print "[PROGRAM: ]FILE:LINE: FUNCTION: Assertion `CONDITION' failed." on
// standard error and abort.
[[noreturn]] void contract_failed(char const *condition, char const *file, unsigned line,
                                  char const *function);

// The condition's text is stringized as written, so the message names it exactly.
#define CONTRACT_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : contract_failed(#condition, __FILE__, __LINE__, __func__))

#endif
