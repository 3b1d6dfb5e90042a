// Brelk.Tov: the desktop program's entry.

#include "program.hpp"
#include "qml_plugins.hpp"

int main(int argc, char* argv[]) { return brelk::desktop::Program::Main(argc, argv); }
