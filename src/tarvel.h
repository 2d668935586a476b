// The front end: reads the command line, checks it and places each operand.
#ifndef TARVEL_TARVEL_H
#define TARVEL_TARVEL_H

// Run the program with ARGC and ARGV, reading its message catalogues from
// LOCALEDIR; never returns (ends through exit()).
[[noreturn]] int tarvel_main(int argc, char **argv, char const *localedir);

#endif
