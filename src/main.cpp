/*
 * Hands the process's arguments to velkarune::run, which never returns.
 */
#include "lib.h"

int main(int argc, char** argv) { velkarune::run(argc, argv); }
