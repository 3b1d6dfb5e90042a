#pragma once

// The project files that a file name in an agent's reply may mean, and the
// first look at a project file before it opens as text. Both block on the file
// system: the shell runs them on a worker thread.
//
//     ReplyFilePath::Candidates("src/app.cpp", "/work/app");   // ["/work/app/src/app.cpp"]
//     ReplyFilePath::Candidates("app.cpp", "/work/app");       // every app.cpp below, sorted
//     ProjectFileText::IsText("/work/app/logo.png");           // false: not text

#include <string>
#include <vector>

namespace brelk::desktop {

struct ReplyFilePath {
    // The name resolved against the root when it is rooted, names an existing
    // file or folder, or has a "." or ".." part; otherwise the project's files of
    // that relative name (Search).
    static std::vector<std::string> Candidates(const std::string& name, const std::string& root);
    // A depth-first walk of the root for files at the relative name, leaving out
    // folders whose name starts with "." and those named "bin", "obj",
    // "node_modules" or "artifacts", and links; sorted ordinally.
    static std::vector<std::string> Search(const std::string& name, const std::string& root);
    // Whether the path is a regular file inside the root once links are resolved.
    static bool IsProjectFile(const std::string& path, const std::string& root);
};

struct ProjectFileText {
    static constexpr long long kMaxBytes = 4'194'304;
    static constexpr int kSniffCharacters = 8192;
    // At most 4 MiB, decodable (strict UTF-8 unless a byte-order mark names
    // UTF-16 or UTF-32) and without NUL in its first 8,192 characters. Any
    // failure to read answers false.
    static bool IsText(const std::string& path);
};

}  // namespace brelk::desktop
