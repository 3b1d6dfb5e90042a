#include "verbs/b.hpp"

#include "brelk/tov_host/base/a.hpp"

int b() { return 1; }
