// Runs back up: core is below Navigation.
#include "start.hpp"

#include "tab_roles.hpp"
