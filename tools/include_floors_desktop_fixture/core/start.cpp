// Runs back up: core is below Navigation.
#include "tab_roles.hpp"
#include "start.hpp"
