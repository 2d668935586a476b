// The program's entry point; everything it runs lives in the tarvel_core library.
#include "tarvel.h"

int main(int argc, char **argv) {
  return tarvel_main(argc, argv);
}
