#pragma once

// One test program made of several test files. Each file keeps the entry it would have as a
// program of its own (its application object, its set-up, its TestRunner) and names what selects
// it: its test classes and any leading option of its own (such as --grab). The first argument
// picks the file to run, so a class runs under exactly the set-up its file gives it:
//
//     int main(int argc, char* argv[]) {
//         return brelk::desktop::RunTestFiles(argc, argv, {
//             {RunHistoryTests, {"HistoryTest", "TabTest"}},
//             {RunPanelTests, {"PanelTest", "--grab"}},
//         });
//     }
//
// With no argument, or with a Qt Test option first, every file runs in turn, each in a child
// process of its own (a file's set-up makes its own application object, and Qt makes one a
// process); a first argument that names nothing of the program is an error.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace brelk::desktop {

struct TestFile {
    int (*run)(int argc, char* argv[]);
    std::vector<std::string_view> selectors;
};

inline int RunTestFiles(int argc, char* argv[], std::initializer_list<TestFile> files) {
    if (argc > 1) {
        const std::string_view first = argv[1];
        for (const TestFile& file : files)
            for (std::string_view selector : file.selectors)
                if (selector == first) return file.run(argc, argv);
        if (!first.starts_with('-')) {
            std::fprintf(stderr, "%s: no test class named %s\n", argv[0], argv[1]);
            return 1;
        }
    }
    int failures = 0;
    for (const TestFile& file : files) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return failures + 1;
        }
        if (child == 0) std::exit(file.run(argc, argv));
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == child && WIFEXITED(status)) {
            failures += WEXITSTATUS(status);
        } else {
            const std::string_view first = file.selectors.empty() ? "?" : file.selectors.front();
            std::fprintf(stderr,
                         "%s: the run of %.*s and the classes beside it did not end normally\n",
                         argv[0], int(first.size()), first.data());
            failures += 1;
        }
    }
    return failures;
}

}  // namespace brelk::desktop
