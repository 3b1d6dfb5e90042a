// Tests are not counted.
#include "start.hpp"
#include "tab_roles.hpp"
