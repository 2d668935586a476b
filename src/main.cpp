// The program's entry point; everything it runs lives in the tarvel_core library.
// LOCALEDIR, the directory of the message catalogues, is a build setting of
// this file alone, so a test build of the program can read the catalogues
// built in the build tree while the installed program reads its own.
#include "tarvel.h"

int main(int argc, char **argv) {
  return tarvel_main(argc, argv, LOCALEDIR);
}
