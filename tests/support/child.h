// Running a piece of test code in a forked child, so that working-directory,
// identity and other process-wide changes stay out of the test runner and
// functions that end the process can be watched. The parent collects the
// child's exit status or signal, both output streams and the notes of failed
// CHILD_CHECKs.
#ifndef TARVEL_TESTS_SUPPORT_CHILD_H
#define TARVEL_TESTS_SUPPORT_CHILD_H

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>

struct ChildResult {
  int status = -1;    // exit status, or -1 when the child did not exit normally
  int signal = 0;     // the signal that ended the child, or 0
  std::string out;    // standard output of the child and of every process it started
  std::string err;    // standard error, likewise
  std::string notes;  // failed CHILD_CHECKs, or why the child could not be run
};

// The status of a child that did not choose one: its body returned nothing,
// or a CHILD_CHECK failed. It is no status the code under test uses, so
// "returned" is never mistaken for a real exit.
constexpr int kNoStatus = 99;

// Run BODY in a forked child whose standard output and error are pipes that the
// parent reads until every process holding them has closed them; BODY's result
// is the child's exit status. Around BODY the child only arranges descriptors
// (no stdio, no allocation), so a BODY that does the same and then replaces the
// process image may be run from a threaded test.
ChildResult run_bare_child(std::function<int()> const &body);

// Run BODY as run_bare_child does, with the child's standard output fully
// buffered (as for any pipe) and both streams flushed when BODY returns. BODY
// returns the exit status, or returns nothing and the child ends with kNoStatus.
template <class Body>
ChildResult run_in_child(Body &&body) {
  return run_bare_child([&]() -> int {
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    int status = kNoStatus;
    if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
      body();
    } else {
      status = body();
    }
    fflush(stdout);
    fflush(stderr);
    return status;
  });
}

// Pass a failed check at FILE:LINE, with the text of its condition, to the
// parent's notes. Does nothing outside a child of run_bare_child.
void child_note(char const *file, int line, char const *text);

// A check inside a child: a failure is noted for the parent, and the enclosing
// int function returns kNoStatus.
#define CHILD_CHECK(cond)                      \
  do {                                         \
    if (!(cond)) {                             \
      ::child_note(__FILE__, __LINE__, #cond); \
      return kNoStatus;                        \
    }                                          \
  } while (0)

#endif
