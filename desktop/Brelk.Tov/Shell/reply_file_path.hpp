#pragma once

// The project files that a file name in an agent's reply may mean. It blocks on
// the file system: the shell runs it on a worker thread.
//
//     ReplyFilePath::Candidates("src/app.cpp", "/work/app");   // ["/work/app/src/app.cpp"]
//     ReplyFilePath::Candidates("app.cpp", "/work/app");       // every app.cpp below, sorted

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

}  // namespace brelk::desktop
