#include "brelk/code/data_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::code {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Creates the missing data folder (0700, missing ancestors too) and checks it.
Status create_folder(const fs::path& folder) {
    auto made = platform::ensure_private_dir(folder);
    if (!made && made.error().kind == ErrorKind::Io) {
        return std::unexpected(Error::io("mkdir failed: " + made.error().message));
    }
    return made;
}

// Steps up to the write check; their failures are wrapped by the caller.
Status check_and_create(const fs::path& folder, const AgentPaths& paths) {
    if (auto plain = platform::require_plain_dir(folder); !plain) return plain;

    // A directory, not a link, owned by this user, mode exactly 0700; a folder
    // that exists otherwise is refused and never repaired.
    if (auto existing = platform::check_private_dir(folder); !existing) {
        if (existing.error().kind != ErrorKind::NotFound) return existing;
        if (auto made = create_folder(folder); !made) return made;
    }

    for (const fs::path* inner : {&paths.data.sessions_root, &paths.data.chatgpt_dir,
                                  &paths.data.skills_dir, &paths.data.agent_skills_dir}) {
        if (auto plain = platform::require_plain_dir(*inner); !plain) return plain;
    }
    if (paths.cache) {
        if (auto plain = platform::require_plain_dir(*paths.cache); !plain) return plain;
    }
    // The system is asked whether files can be made there: start-up writes nothing.
    return platform::check_writable(folder);
}

// Creates the cache folder when missing; an existing folder is kept as it is.
Status create_cache(const fs::path& cache) {
    auto existing = platform::check_private_dir(cache);
    if (existing) return {};
    if (existing.error().kind == ErrorKind::NotFound) return platform::ensure_private_dir(cache);
    std::error_code ec;
    if (fs::is_directory(cache, ec)) return {};
    return std::unexpected(Error::io(platform::system_error_text(EEXIST)));
}

}  // namespace

namespace data_folder {

Environment read_environment() {
    return Environment{env_value("BRELK_TOV_AGENT_DATA"), env_value("BRELK_CODE_SESSIONS")};
}

Result<fs::path> choose_data_folder(const std::optional<std::string>& agent_data,
                                    const fs::path& executable) {
    if (agent_data && !agent_data->empty() && common::text::is_valid_utf8(*agent_data)) {
        const fs::path given(*agent_data);
        if (!given.is_absolute()) {
            return std::unexpected(Error::input(
                "Portable agent data directory must be an absolute path: " + *agent_data));
        }
        return platform::full_path(given);
    }
    std::error_code ec;
    fs::path program = fs::canonical(executable, ec);
    if (ec) program = executable;
    const fs::path folder = program.parent_path();
    if (folder.empty() || !program.has_filename()) {
        return std::unexpected(Error::io("Cannot locate the portable executable."));
    }
    return folder / "brelk-code-data";
}

Status prepare(const AgentPaths& paths) {
    const fs::path folder = platform::full_path(paths.data_dir);
    if (auto checked = check_and_create(folder, paths); !checked) {
        return std::unexpected(Error{checked.error().kind, "Cannot use portable data directory " +
                                                               folder.string() + ": " +
                                                               checked.error().message});
    }
    if (paths.cache) {
        if (auto made = create_cache(*paths.cache); !made) return made;
    }
    return {};
}

Result<AgentPaths> resolve(const Environment& environment, const fs::path& executable) {
    auto folder = choose_data_folder(environment.agent_data, executable);
    if (!folder) return std::unexpected(folder.error());
    const bool sessions_given =
        environment.sessions && !common::text::is_blank(*environment.sessions);
    auto data = session::session_files::DataPaths::create(
        *folder, sessions_given ? environment.sessions : std::nullopt);
    if (!data) return std::unexpected(data.error());
    AgentPaths paths{*folder, std::move(*data), std::nullopt};
    if (sessions_given) return paths;
    paths.cache = *folder / "cache";
    if (auto prepared = prepare(paths); !prepared) return std::unexpected(prepared.error());
    return paths;
}

}  // namespace data_folder
}  // namespace brelk::code
