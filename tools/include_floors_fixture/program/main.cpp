#include "brelk/tov_host/base/a.hpp"

int main() { return a(); }
