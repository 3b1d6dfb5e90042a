#pragma once

// The file patterns of file routines: relative paths below a project, matched
// with "*" (a run without "/"), "?" (one character but "/"), "**" (any run) and
// "**/" (zero or more whole folders). Pattern and path compare with "\" read as
// "/", ASCII letters in lower case and leading "/" dropped; a blank pattern
// matches every file.
//
//     const auto glob = routines::compile_glob("src/**/*.rs");
//     if (routines::glob_matches(glob, "src/x/a.rs")) ...

#include <string>
#include <string_view>
#include <vector>

namespace brelk::host::routines {

struct GlobToken {
    enum class Kind { literal, one, run, deep_run, deep_folder_marker, deep_folder_body };
    Kind kind = Kind::literal;
    std::string character;  // a literal's character (its UTF-8 bytes)

    friend bool operator==(const GlobToken&, const GlobToken&) = default;
};

struct CompiledGlob {
    std::vector<GlobToken> tokens;
    bool match_all = false;

    friend bool operator==(const CompiledGlob&, const CompiledGlob&) = default;
};

CompiledGlob compile_glob(std::string_view pattern);

// Whether the relative path matches; simulated over the set of token positions
// (no heap memory for patterns of fewer than 128 tokens).
bool glob_matches(const CompiledGlob& glob, std::string_view path);

}  // namespace brelk::host::routines
