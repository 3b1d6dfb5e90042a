#include "brelk/tov_host/base/a.hpp"

// Runs back up, named by its path from here.
#include "../verbs/b.hpp"

int d() { return a(); }
