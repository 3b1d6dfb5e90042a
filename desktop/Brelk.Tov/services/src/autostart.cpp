/*
 * Stores the sign-in setting and reads it back, with the layout in `paths` deciding where: a JSON
 * record for Isolated, nowhere for Portable, the XDG entry file otherwise. EntryText and
 * ReadCommand mirror each other: writing quotes the path, doubles percent signs, then applies the
 * string escapes, and reading undoes these in the opposite order, so a change to one side needs
 * its counterpart on the other. ResolveInstalledExecutable runs before an Autostart exists and
 * picks the program it is given. Nothing read from disk or the environment is cached, so each call
 * sees the present state.
 */
#include "brelk/desktop/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "brelk/common/text.hpp"
#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/platform/atomic_file.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackground = "--background";
constexpr std::string_view kEntryName = "brelk-tov.desktop";
constexpr std::string_view kTestFile = "test-autostart.json";

// An argument in double quotes by the desktop-entry rules: '"', '`', '$' and
// '\' escaped with a backslash.
std::string quote_argument(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A literal '%' is "%%" on an Exec line (a single one starts a field code).
std::string escape_percent(std::string_view value) {
    std::string out;
    for (const char c : value) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// Only a doubled sign is collapsed: "100%%" becomes "100%", while a field code such as "%f" comes
// through unchanged.
std::string unescape_percent(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        out += value[i];
        if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
    }
    return out;
}

// The string-value escapes of a desktop entry, applied before the quoting rules.
std::string escape_string(std::string_view value) {
    std::string out;
    for (const char c : value) {
        // A raw line break in a path would end the Exec line early and turn the remainder into a
        // line of its own, so control characters must be escaped here.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is; this test also keeps
        // the lookup of i + 1 below in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 's':
                out += ' ';
                break;
            default:
                // An unknown escape keeps both characters, so a hand-edited entry loses nothing.
                out += value[i];
                out += value[i + 1];
        }
        ++i;
    }
    return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// An empty or relative value counts as unset, which lets EntryPath move on to its next candidate.
std::optional<std::string> absolute_variable(const tov::local::EnvironmentLookup& environment,
                                             const char* name) {
    auto value = environment(name);
    if (!value || !is_absolute(*value)) return std::nullopt;
    return value;
}

fs::path test_file(const TovPaths& paths) { return fs::path(paths.Root) / kTestFile; }

bool starts_with_folder(std::string_view path, const fs::path& folder) {
    // The trailing slash keeps siblings apart: "/d/versions-old/x" is not inside "/d/versions".
    // The comparison is purely textual, so links have to be resolved by the caller.
    const std::string prefix = folder.string() + "/";
    return path.starts_with(prefix);
}

}  // namespace

Autostart::Autostart(fs::path directory, TovPaths paths, std::optional<std::string> executable,
                     tov::local::EnvironmentLookup environment)
    : directory_(std::move(directory)),
      paths_(std::move(paths)),
      executable_(std::move(executable)),
      environment_(std::move(environment)) {}

Status Autostart::Set(bool enabled) {
    const std::string exe = executable_
                                ? *executable_
                                : (directory_ / "desktop" / TovPaths::Binary("Brelk.Tov")).string();
    if (paths_.Isolated()) {
        // Switching off also writes a record, with Enabled false, instead of deleting the file;
        // Registration reads that as nothing registered.
        return AtomicJsonFile::Write(test_file(paths_), TestRegistration{enabled, exe},
                                     DesktopWebJsonContext::Default);
    }
    if (paths_.Portable()) return {};

    // The limit applies to the plain command, before any escaping. Command adds 15 units to the
    // path (two quotes, a space and the 12 of the flag), so a path of 245 units just fits and 246
    // fails. Switching off skips the test, so an entry can be removed whatever the length of the
    // path.
    if (enabled && common::text::utf16_length(Command(exe)) > kCommandLimit) {
        return fail(ErrorKind::Io, std::string(TovText::Get(tov_keys::AutostartPathTooLong)));
    }
    const auto entry = EntryPath(environment_);
    if (!enabled) {
        if (!entry) return {};
        // A file that is already gone counts as success, so switching off twice is harmless.
        if (::unlink(entry->c_str()) != 0 && errno != ENOENT) {
            return fail(ErrorKind::Io, "Cannot delete " + entry->string() + ": " +
                                           platform::system_error_text(errno));
        }
        return {};
    }
    if (!entry) {
        return fail(ErrorKind::Io,
                    "Cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set.");
    }
    // The autostart folder may not exist yet in a fresh profile, and the write below needs it.
    if (auto made = platform::make_private_dirs(entry->parent_path()); !made) return made;
    return platform::write_file_atomic(*entry, EntryText(exe),
                                       platform::AtomicWriteOptions{.mode = 0600});
}

Result<std::string> Autostart::Registration(const TovPaths& paths,
                                            const tov::local::EnvironmentLookup& environment) {
    if (paths.Isolated()) {
        const fs::path file = test_file(paths);
        std::error_code ignored;
        // symlink_status does not follow links, so a dangling link counts as present and goes on
        // to the read instead of passing for "nothing registered".
        if (!fs::exists(fs::symlink_status(file, ignored))) return std::string();
        auto registration =
            AtomicJsonFile::TryRead<TestRegistration>(file, DesktopWebJsonContext::Default);
        if (!registration) {
            return fail(ErrorKind::Io,
                        std::string(TovText::Get(tov_keys::CouldNotReadTheAutostartEntry)));
        }
        return registration->Enabled ? registration->Exe : std::string();
    }
    if (paths.Portable()) return std::string();
    const auto entry = EntryPath(environment);
    if (!entry) return std::string();
    auto text = platform::read_file(*entry);
    // Unlike the Isolated branch, a failed read here is reported as no registration, which also
    // covers the ordinary case of a missing entry file.
    if (!text) return std::string();
    return ReadCommand(*text).value_or(std::string());
}

Status Autostart::Remove(const TovPaths& paths, const tov::local::EnvironmentLookup& environment) {
    if (paths.Portable()) return {};
    // The root stands in for the bundle folder, which only affects the fallback program path; a
    // Profile removal never uses that path.
    return Autostart(paths.Root, paths, std::nullopt, environment).Set(false);
}

std::optional<std::string> Autostart::ResolveInstalledExecutable(
    const TovPaths& paths, bool useProcessPath, std::string_view processPath,
    std::optional<std::string_view> appImage) {
    if (!useProcessPath || paths.Isolated() || paths.Portable()) return std::nullopt;
    if (common::text::is_blank(processPath) || !is_absolute(processPath)) return std::nullopt;
    // An AppImage runs from a mount that goes away with it: register the image file.
    if (appImage && !common::text::is_blank(*appImage) && is_absolute(*appImage))
        return std::string(*appImage);
    auto physical = PhysicalPath::Resolve(processPath);
    if (!physical) return std::nullopt;
    const fs::path root = platform::full_path(paths.Root);
    // An entry should not point into a versioned copy, so none is returned and the constructor's
    // fallback under the bundle folder applies.
    if (starts_with_folder(*physical, root / "versions")) return std::nullopt;
    // `physical` has its links resolved but `root` may not. If the root /home/u/data links to
    // /mnt/d, the program resolves to /mnt/d/versions/..., which the test above misses and this
    // one catches.
    if (auto physical_root = PhysicalPath::Resolve(root.string());
        physical_root && starts_with_folder(*physical, fs::path(*physical_root) / "versions")) {
        return std::nullopt;
    }
    return *physical;
}

std::optional<fs::path> Autostart::EntryPath(const tov::local::EnvironmentLookup& environment) {
    if (auto config = absolute_variable(environment, "XDG_CONFIG_HOME")) {
        return fs::path(*config) / "autostart" / kEntryName;
    }
    if (auto home = absolute_variable(environment, "HOME"))
        return fs::path(*home) / ".config" / "autostart" / kEntryName;
    return std::nullopt;
}

// Adds quotes but no escapes. This is the same form ReadCommand returns for an entry written by
// EntryText, so the two strings can be compared directly.
std::string Autostart::Command(std::string_view exe) {
    std::string command = "\"";
    command += exe;
    command += "\" ";
    command += kBackground;
    return command;
}

// `exe` is the bare path, because the quoting happens here. The layers add up: one backslash in
// the path becomes two by quoting and four by the string escapes, and "$" ends up as two
// backslashes and "$".
std::string Autostart::EntryText(std::string_view exe) {
    const std::string exec =
        escape_string(escape_percent(quote_argument(exe) + " " + std::string(kBackground)));
    return "[Desktop Entry]\nType=Application\nName=Brelk TOV\nExec=" + exec + "\nTerminal=false\n";
}

std::optional<std::string> Autostart::ReadCommand(std::string_view entryText) {
    bool in_entry = false;
    std::size_t pos = 0;
    // With `<=` an empty text still makes one pass; after the last line `pos` is size + 1, which
    // ends the loop.
    while (pos <= entryText.size()) {
        std::size_t end = entryText.find('\n', pos);
        if (end == std::string_view::npos) end = entryText.size();
        std::string_view line = common::text::trim_ascii(entryText.substr(pos, end - pos));
        pos = end + 1;
        if (line.starts_with('[')) {
            // Any other group header clears the flag, so an Exec line in an additional action
            // group is not mistaken for the main one.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || !line.starts_with("Exec")) continue;
        std::string_view rest = common::text::trim_ascii_start(line.substr(4));
        // Rejects longer keys that merely begin with "Exec", while spaces before the equals sign
        // are accepted.
        if (!rest.starts_with('=')) continue;
        const std::string value =
            unescape_percent(unescape_string(common::text::trim_ascii_start(rest.substr(1))));
        if (!value.starts_with('"')) return value;
        std::string argument;
        std::size_t i = 1;
        for (; i < value.size() && value[i] != '"'; ++i) {
            // Steps over the backslash and takes the next character literally, so an escaped quote
            // does not end the argument.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            argument += value[i];
        }
        if (i == value.size()) return value;  // no closing quote: the line as it stands
        // The argument is put back in plain quotes and whatever follows the closing quote is kept,
        // including its leading space. The first usable Exec line wins.
        return "\"" + argument + "\"" + value.substr(i + 1);
    }
    return std::nullopt;
}

}  // namespace brelk::desktop
