// Runs back up: core is below Navigation.
#include "start.hpp"

#include "tab_roles.hpp"

// Runs back up too, named by its path in Navigation's include folder.
#include "brelk/desktop/tab_list.hpp"
