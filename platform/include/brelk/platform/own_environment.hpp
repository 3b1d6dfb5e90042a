#pragma once

// Keeps secrets of this process out of reach of the processes it starts.
//
//     if (auto protected_ = platform::forbid_inspection(); !protected_) { ... }
//     auto keys = platform::withdraw_variables([](std::string_view name) { return name ==
//     "API_KEY"; });
//
// withdraw_variables changes the process environment: call it while no other thread reads
// the environment (at start-up), or accept that a concurrent getenv may miss a variable.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::platform {

// Makes the process non-dumpable: other processes of the same user can no longer read its
// memory, environment or descriptors through /proc or attach to it with ptrace, and no core
// file is written. Children get the ordinary setting again when they execute a program.
Status forbid_inspection();

// Variable name and value, in the order the environment held them.
using VariableList = std::vector<std::pair<std::string, std::string>>;

// Removes every variable whose name `which` accepts from the environment of this process and
// wipes its text from the initial environment block, so that /proc/<pid>/environ no longer
// shows it; the removed variables are returned.
VariableList withdraw_variables(const std::function<bool(std::string_view name)>& which);

}  // namespace brelk::platform
