#include "brelk/code/cli.hpp"

int main(int argc, char** argv) { return brelk::code::cli::run(argc, argv); }
