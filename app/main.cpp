/*
 * Program entry point: hands the command line to zelk::run and returns its exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return zelk::run(argc, argv); }
