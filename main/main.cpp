/*
 * Passes the command line to the shell's run and exits with its result.
 */
#include "app/shell/run.h"

int main(int argc, char** argv) { return drawlyne::gtkshell::run(argc, argv); }
