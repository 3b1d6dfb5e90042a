#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brelk/policy/shell_tokenizer.hpp"

// The paths a simple command reads, writes or deletes, by its redirections and,
// for known programs, its arguments. Paths are reported as written.
namespace brelk::policy::path_extractor {

struct PathTarget {
    std::string path;
    bool write = false;
    bool del = false;      // a delete is also a write
    bool dynamic = false;  // only known when the command runs

    friend bool operator==(const PathTarget&, const PathTarget&) = default;
};

// Redirection targets first, then argument targets, in order found.
std::vector<PathTarget> extract_targets(const shell_tokenizer::ShellCommand& command);

// The program only reads the files it is given, by the tables (`cat`, `grep`, `ls`).
bool reads_only(std::string_view program);
// The tables know what the program does with the files it is given.
bool has_row(std::string_view program);

// The words of a program not known to only read its files that could name a file, as
// written: operands, values joined to an option (`--target-directory=DIR`, `-I/usr/include`)
// and the values of `NAME=VALUE` words. The program may write any of them.
std::vector<PathTarget> operand_paths(const shell_tokenizer::ShellCommand& command);
// The program is one such: no table knows it to only read (git besides, past `git config`).
bool takes_operand_paths(const shell_tokenizer::ShellCommand& command);

// `rm` for `remove-item`, `del`, ...; any other name unchanged.
std::string canonical_command(std::string_view program);

}  // namespace brelk::policy::path_extractor
