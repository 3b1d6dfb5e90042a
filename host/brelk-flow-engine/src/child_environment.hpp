#pragma once

#include <string>
#include <vector>

#include "brelk/flow_engine/runtime_context.hpp"

namespace brelk::flow::runtime {

// This process's environment, without the variables whose ASCII upper-cased name starts with
// BRELK_CREDENTIAL_ when asked, with every entry of `environment` set on top.
std::vector<std::string> child_environment(const EnvironmentMap& environment,
                                           bool strip_credentials);

}  // namespace brelk::flow::runtime
