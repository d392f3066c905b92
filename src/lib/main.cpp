/*
 * Hands the program's arguments to quorvel::run, whose result becomes the exit status.
 */
#include "lib/startup.h"

int main(int argc, char** argv) { return quorvel::run(argc, argv); }
