#include "brelk/tov_host/base/a.hpp"

// Runs back up: base may not include from verbs.
#include "verbs/b.hpp"

int a() { return b(); }
