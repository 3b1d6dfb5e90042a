#include "brelk/tov_host/main.hpp"

int main(int argc, char** argv) { return brelk::host::main::main(argc, argv); }
