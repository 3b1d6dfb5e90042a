/*
 * Keeps a process's own environment and memory from being read by others. withdraw_variables()
 * moves chosen variables out of the environment into a list and then blanks their original text,
 * for which initial_block() finds the memory the kernel filled at exec. forbid_inspection() works
 * on its own.
 */
#include "brelk/platform/own_environment.hpp"

#include <sys/prctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace brelk::platform {

namespace {

// The address range of the environment block the kernel set up at exec: fields 50 and 51
// (env_start, env_end) of /proc/self/stat.
struct Block {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool holds(const char* text) const {
        const auto at = reinterpret_cast<std::uintptr_t>(text);
        return at >= start && at < end;
    }
};

std::optional<Block> initial_block() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The program name in parentheses may itself contain spaces or ')', so counting fields starts
    // after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));  // field 3 onwards
    std::string field;
    Block block;
    for (int number = 3; number <= 51 && fields >> field; ++number) {
        if (number == 50) block.start = std::strtoull(field.c_str(), nullptr, 10);
        if (number == 51) block.end = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (block.start == 0 || block.end <= block.start) return std::nullopt;
    return block;
}

}  // namespace

Status forbid_inspection() {
    // A process that is not dumpable writes no core file, and other processes of the same user
    // cannot attach to it with ptrace.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return fail(ErrorKind::Io, std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno));
    }
    return {};
}

VariableList withdraw_variables(const std::function<bool(std::string_view name)>& which) {
    VariableList out;
    std::vector<char*> texts;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        // Entries without '=' or with an empty name cannot be given to unsetenv and are skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        if (!which(text.substr(0, eq))) continue;
        out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        texts.push_back(*entry);
    }
    // Removal waits until the walk is over, because unsetenv shifts the entries of `environ`. The
    // pointers in `texts` were taken before, as they can no longer be found afterwards.
    for (const auto& [name, value] : out) ::unsetenv(name.c_str());
    // Strings the kernel placed are wiped; strings from setenv belong to the C library.
    if (const auto block = initial_block()) {
        for (char* text : texts) {
            if (block->holds(text)) std::memset(text, 0, std::strlen(text));
        }
    }
    return out;
}

}  // namespace brelk::platform
