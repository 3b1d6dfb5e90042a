#pragma once

// Where a flow file named by a request lies, and the key that groups the runs and
// breakpoints of one flow file.
//
//     auto path = flows::resolve_flow_path("/work/app", "flows/Build.brelkflow");
//     // "/work/app/flows/Build.brelkflow"
//     auto key = flows::flow_key(*path);   // "/work/app/flows/build.brelkflow"
//
// '/' is the only separator. The returned path is normalised lexically ("." parts
// dropped, each ".." removing the part before it); whether it lies inside the
// project is decided on real paths, with every link of its longest existing
// prefix resolved, and compared exactly (letter case counts).

#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::host::flows {

// The absolute, lexically normalised path strictly inside the project; a
// relative path is taken from the project. "Flow path is required." for a blank
// path; the text of "FileOutsideTheProject" for a path that leaves the project
// (through "..", a link or an absolute path elsewhere) or names the project
// itself. Reads the file system; may block briefly.
Result<std::string> resolve_path_inside(std::string_view project, std::string_view path);

// `resolve_path_inside` of a ".brelkflow" file (suffix in any ASCII case); the
// text of "FileOutsideTheProject" as well for a path without the suffix.
Result<std::string> resolve_flow_path(std::string_view project, std::string_view flow_path);

// The resolved path with ASCII letters lowered.
std::string flow_key(std::string_view resolved_flow_path);

}  // namespace brelk::host::flows
