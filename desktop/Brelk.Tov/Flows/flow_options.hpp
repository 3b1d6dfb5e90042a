#pragma once

// The project's flow files as the choices of an editor's flow list: each path made absolute
// against the project folder (the key), labelled by its path relative to that folder, one
// choice per file (the desktop's path comparison, so on Linux two names differing in case are
// two flows), sorted by label.
//
//     auto flows = FlowOptions::Build("/p", {"flows/b.brelkflow", "/p/flows/a.brelkflow"});
//     // {"/p/flows/a.brelkflow", "flows/a.brelkflow"}, {"/p/flows/b.brelkflow",
//     "flows/b.brelkflow"} FlowOptions::Find(flows, "/p/flows/b.brelkflow");   // the second, or
//     null

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "named_option.hpp"

namespace brelk::desktop {

struct FlowOptions {
    static std::vector<NamedOption> Build(std::string_view root,
                                          std::span<const std::string> paths);
    // The path made absolute against the project folder; an absolute path as it stands.
    static std::string Absolute(std::string_view root, std::string_view path);
    // The choice whose key names the same file as `path`, or null.
    static const NamedOption* Find(std::span<const NamedOption> options, std::string_view path);
};

}  // namespace brelk::desktop
