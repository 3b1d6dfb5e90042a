#pragma once
// Down the floors: Navigation may include core.
#include "start.hpp"
