#include "brelk/code/data_folder.hpp"

#include <cstdlib>
#include <system_error>

#include "brelk/platform/random.hpp"
#include "folder_access.hpp"
#include "text_util.hpp"

namespace brelk::code {

namespace fs = std::filesystem;

namespace {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string not_plain_message(const fs::path& path) {
    return "Expected a directory without a link: " + path.string() + ".";
}

// Success when the path is missing or is not a link.
Status require_plain_dir(const fs::path& path) {
    auto entry = folder_access::query(path);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind == folder_access::Kind::Link) return std::unexpected(Error::io(not_plain_message(path)));
    return {};
}

// Steps 1 to 6 of the preparation; their failures are wrapped by the caller.
Status check_and_create(const fs::path& folder, const DataPaths& paths) {
    if (auto plain = require_plain_dir(folder); !plain) return plain;

    const unsigned user = folder_access::current_user();

    auto entry = folder_access::query(folder);
    if (!entry) return std::unexpected(entry.error());
    if (entry->kind == folder_access::Kind::Missing) {
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && !folder_access::reachable(parent)) {
            if (auto made = folder_access::create_dirs(parent); !made) return made;
        }
        if (auto made = folder_access::create_private_dir(folder); !made) return made;
    } else if (entry->kind != folder_access::Kind::Directory) {
        return std::unexpected(Error::io("Path exists and is not a directory: " + folder.string()));
    }

    auto created = folder_access::query(folder);
    if (!created) return std::unexpected(Error::io("lstat failed: " + created.error().message));
    const bool is_private = created->kind == folder_access::Kind::Directory && created->owner == user &&
                            (created->mode & 0777) == 0700;
    if (!is_private) {
        return std::unexpected(
            Error::io("The data directory requires a private inheritable access list for the current user."));
    }

    for (const fs::path* inner : {&paths.sessions_root, &paths.chatgpt, &paths.skills, &paths.agent_skills}) {
        if (auto plain = require_plain_dir(*inner); !plain) return plain;
    }
    if (paths.cache) {
        if (auto plain = require_plain_dir(*paths.cache); !plain) return plain;
    }

    return folder_access::write_probe(folder, platform::new_uuid_hex());
}

}  // namespace

DataPaths DataPaths::make(const fs::path& data_dir, const std::optional<std::string>& sessions_override,
                          std::optional<fs::path> cache) {
    DataPaths paths;
    paths.data_dir = data_dir;
    if (sessions_override && !is_blank(*sessions_override)) {
        paths.sessions_root = data_folder::absolute_lexical(fs::path(*sessions_override));
    } else {
        paths.sessions_root = data_dir / "code";
    }
    paths.chatgpt = data_dir / "chatgpt";
    paths.skills = data_dir / "skills";
    paths.agent_skills = data_dir / "agent-skills";
    paths.policy_file = data_dir / "policy.json";
    paths.cache = std::move(cache);
    return paths;
}

namespace data_folder {

Environment read_environment() {
    return Environment{env_value("BRELK_TOV_AGENT_DATA"), env_value("BRELK_CODE_SESSIONS")};
}

fs::path absolute_lexical(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return absolute;
}

Result<fs::path> choose_data_folder(const std::optional<std::string>& agent_data, const fs::path& executable) {
    if (agent_data && !agent_data->empty() && text::is_valid_utf8(*agent_data)) {
        const fs::path given(*agent_data);
        if (!given.is_absolute()) {
            return std::unexpected(
                Error::input("Portable agent data directory must be an absolute path: " + *agent_data));
        }
        return absolute_lexical(given);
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

Status prepare(const DataPaths& paths) {
    const fs::path folder = absolute_lexical(paths.data_dir);
    if (auto checked = check_and_create(folder, paths); !checked) {
        return std::unexpected(Error{checked.error().kind, "Cannot use portable data directory " + folder.string() +
                                                               ": " + checked.error().message});
    }
    if (paths.cache) {
        if (auto made = folder_access::create_private_dirs(*paths.cache); !made) return made;
    }
    return {};
}

Result<DataPaths> resolve(const Environment& environment, const fs::path& executable) {
    auto folder = choose_data_folder(environment.agent_data, executable);
    if (!folder) return std::unexpected(folder.error());
    if (environment.sessions && !is_blank(*environment.sessions)) {
        return DataPaths::make(*folder, environment.sessions, std::nullopt);
    }
    DataPaths paths = DataPaths::make(*folder, std::nullopt, *folder / "cache");
    if (auto prepared = prepare(paths); !prepared) return std::unexpected(prepared.error());
    return paths;
}

}  // namespace data_folder
}  // namespace brelk::code
