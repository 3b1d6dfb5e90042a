#pragma once

// "flow-create": a new, empty flow file in the project's `flows` folder.
//
//     auto path = flows::create_flow_file("/work/app", "My Flow!.brelkflow");
//     // "/work/app/flows/MyFlow.brelkflow"; a second call gives "MyFlow-2.brelkflow"
//
// The file is created exclusively, so two creates never share one; a `flows` folder
// that leads out of the project is refused.

#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::host::flows {

// The file name stem of a requested name: trimmed, a trailing ".brelkflow" (any ASCII
// case) removed, then only letters and digits of any script, "_" and "-" kept;
// "new-flow" when nothing is left.
std::string flow_file_stem(const std::optional<std::string>& requested);

// Creates "<project>/flows/<stem>.brelkflow", or "<stem>-2", "-3"... when taken, holding
// an empty YAML flow named after the file; returns its resolved path. The operating
// system's text when the folder or the file cannot be made or written.
Result<std::string> create_flow_file(std::string_view project,
                                     const std::optional<std::string>& requested);

}  // namespace brelk::host::flows
