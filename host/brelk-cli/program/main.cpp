// brelk: the agents' tool for the shared board, peer messages and project flows.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "brelk/cli/tool.hpp"

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    // The length comes from the string, so a zero byte inside the text is written like the others.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
}

}  // namespace

int main(int argc, const char* const* argv) {
    // With SIGPIPE ignored, a write to a pipe or socket whose reader has gone fails with an error
    // instead of ending the process before it can return its exit code.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    brelk::cli::tool::ToolIo io;
    io.variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // A variable set to an empty value comes back as an empty string, distinct from unset.
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    io.read_stdin = []() -> brelk::Result<std::string> {
        std::string text{std::istreambuf_iterator<char>(std::cin),
                         std::istreambuf_iterator<char>()};
        return text;
    };
    struct stat input {};
    // A closed standard input makes fstat fail and counts as not piped.
    io.stdin_piped = ::fstat(STDIN_FILENO, &input) == 0 &&
                     (S_ISFIFO(input.st_mode) || S_ISREG(input.st_mode) || S_ISSOCK(input.st_mode));
    const auto output = brelk::cli::tool::run(args, io);
    write_all(stdout, output.out);
    write_all(stderr, output.err);
    return output.code;
}
