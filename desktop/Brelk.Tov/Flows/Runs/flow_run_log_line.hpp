#pragma once

// One log row of a run as the run details list it: the host's record face of Navigation.

#include "record_items.hpp"
