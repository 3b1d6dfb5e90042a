// The role skill verbs and the catalogue they answer with.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "brelk/tov_host/stores/role_skills.hpp"
#include "brelk/tov_host/verbs/settings_verbs.hpp"
#include "sessions/hub_blocking.hpp"

namespace brelk::host::verbs {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSkillFile = "SKILL.md";

std::optional<std::string> builtin_text(std::string_view role, std::string_view skill) {
    const auto* builtin = stores::builtin_role_skill(role, skill);
    if (builtin == nullptr) return std::nullopt;
    return stores::normalize_skill_text(builtin->content);
}

// True when the open folder has no entry besides "." and "..".
bool folder_is_empty(int folder) {
    const int copy = ::dup(folder);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// True when `name` in `parent` is still the folder held open as `folder`.
bool same_folder(int parent, const std::string& name, int folder) {
    struct stat named {};
    struct stat held {};
    if (::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(folder, &held) != 0) {
        return false;
    }
    return S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Deletes the project's SKILL.md of the skill, then each folder that it leaves
// empty, from the skill's folder up to and including .agents. Every step works
// on descriptors held since the walk down (nothing is resolved by path again),
// so a link swapped in meanwhile cannot redirect a removal. Only the deletion of
// the file can fail; the folders are removed as far as they can be.
Status remove_project_skill(const fs::path& project, std::string_view role,
                            std::string_view skill) {
    platform::UniqueFd root(::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return fail(ErrorKind::NotFound, "Project folder not found: " + project.string());
    struct Level {
        std::string name;
        platform::UniqueFd fd;
    };
    std::vector<Level> chain;
    for (const std::string& name :
         {std::string(".agents"), std::string("roles"), std::string(role), std::string(skill)}) {
        const int parent = chain.empty() ? root.get() : chain.back().fd.get();
        platform::UniqueFd fd(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return {};  // no such folder chain: no file to delete
        chain.push_back(Level{name, std::move(fd)});
    }
    struct stat st {};
    if (::fstatat(chain.back().fd.get(), kSkillFile, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return {};
    }
    if (::unlinkat(chain.back().fd.get(), kSkillFile, 0) != 0 && errno != ENOENT) {
        const fs::path file =
            project / ".agents" / "roles" / std::string(role) / std::string(skill) / kSkillFile;
        return fail(ErrorKind::Io, file.string() + ": " + platform::system_error_text(errno));
    }
    for (std::size_t i = chain.size(); i-- > 0;) {
        const int parent = i == 0 ? root.get() : chain[i - 1].fd.get();
        if (!folder_is_empty(chain[i].fd.get()) ||
            !same_folder(parent, chain[i].name, chain[i].fd.get()))
            break;
        if (::unlinkat(parent, chain[i].name.c_str(), AT_REMOVEDIR) != 0) break;
    }
    return {};
}

struct SkillChange {
    tov::RoleSkillView skill;
    std::vector<tov::RoleSkillView> catalog;
};

// Steps shared by save and reset: the project folder and the checked names.
struct SkillTarget {
    fs::path project;
    stores::RoleSkillName names;
};

Result<SkillTarget> skill_target(std::string_view project, std::string_view role,
                                 std::string_view skill) {
    auto folder = stores::require_project_dir(project);
    if (!folder) return std::unexpected(folder.error());
    auto names = stores::validate_role_skill(role, skill);
    if (!names) return std::unexpected(names.error());
    return SkillTarget{std::move(*folder), std::move(*names)};
}

Result<tov::RoleSkillView> save_skill(const tov::TovCommand& command) {
    if (!command.role_skill_write) return fail(ErrorKind::Input, "Role skill payload is required.");
    const auto& request = *command.role_skill_write;
    auto target = skill_target(command.project, request.role, request.name);
    if (!target) return std::unexpected(target.error());
    const auto& [role, name] = target->names;
    const tov::RoleSkillWriteRequest normalized{role, name,
                                                stores::normalize_skill_text(request.content)};
    if (auto ok = normalized.check_content(); !ok) return std::unexpected(ok.error());
    auto file = stores::project_skill_path(target->project, role, name, true);
    if (!file) return std::unexpected(file.error());
    if (auto ok = stores::write_project_skill(*file, normalized.content + "\n"); !ok) {
        return std::unexpected(ok.error());
    }
    return stores::role_skill_view(target->project, role, name, builtin_text(role, name));
}

Result<tov::RoleSkillView> reset_skill(const tov::TovCommand& command) {
    if (!command.role_skill_reset)
        return fail(ErrorKind::Input, "Role skill reset payload is required.");
    const auto& request = *command.role_skill_reset;
    auto target = skill_target(command.project, request.role, request.name);
    if (!target) return std::unexpected(target.error());
    const auto& [role, name] = target->names;
    auto builtin = builtin_text(role, name);
    if (!builtin) {
        return fail(ErrorKind::Input, "Skill '" + name + "' for role '" + role +
                                          "' has no built-in default to reset to.");
    }
    // The checks of the path, refusing links, before anything is removed.
    auto file = stores::project_skill_path(target->project, role, name, false);
    if (!file) return std::unexpected(file.error());
    if (auto ok = remove_project_skill(target->project, role, name); !ok)
        return std::unexpected(ok.error());
    return stores::role_skill_view(target->project, role, name, builtin);
}

}  // namespace

Result<std::vector<tov::RoleSkillView>> role_skill_catalog(std::string_view project) {
    auto folder = stores::require_project_dir(project);
    if (!folder) return std::unexpected(folder.error());
    std::set<std::string_view> roles;
    for (const auto& entry : stores::builtin_role_skills()) roles.insert(entry.role);
    std::vector<tov::RoleSkillView> views;
    for (const std::string_view role : roles) {
        std::set<std::string, std::less<>> listed;
        for (const auto& entry : stores::builtin_role_skills()) {
            if (entry.role != role) continue;
            listed.emplace(entry.name);
            views.push_back(stores::role_skill_view(*folder, role, entry.name,
                                                    stores::normalize_skill_text(entry.content)));
        }
        std::vector<std::string> custom;
        stores::SkillDirListing listing(stores::role_dir(*folder, role));
        while (auto name = stores::next_skill_dir(listing)) custom.push_back(std::move(*name));
        std::sort(custom.begin(), custom.end());
        for (const auto& name : custom) {
            if (listed.contains(name)) continue;
            auto view = stores::role_skill_view(*folder, role, name, std::nullopt);
            // A file the view refused (a link out of the project) lists no skill.
            if (view.source == "builtin") continue;
            views.push_back(std::move(view));
        }
    }
    return views;
}

namespace {

// A role skill verb: its name and the change it makes on the blocking pool; the list
// changes nothing.
struct RoleSkillVerb {
    std::string_view name;
    Result<tov::RoleSkillView> (*change)(const tov::TovCommand& command);
};

constexpr std::array kRoleSkillVerbs{
    RoleSkillVerb{tov::verbs::project_role_skills_list, nullptr},
    RoleSkillVerb{tov::verbs::project_role_skill_save, &save_skill},
    RoleSkillVerb{tov::verbs::project_role_skill_reset, &reset_skill},
};

constexpr std::array kRoleSkillVerbNames = [] {
    std::array<std::string_view, kRoleSkillVerbs.size()> names{};
    for (std::size_t i = 0; i < kRoleSkillVerbs.size(); ++i) names[i] = kRoleSkillVerbs[i].name;
    return names;
}();

}  // namespace

namespace settings_verbs {

std::span<const std::string_view> role_skill_verb_names() { return kRoleSkillVerbNames; }

links::VerbHandler role_skill_handler() {
    return [](sessions::SessionHub& hub,
              const tov::TovCommand& command) -> asio::awaitable<links::CommandOutcome> {
        const auto verb = std::ranges::find(kRoleSkillVerbs, std::string_view(command.action),
                                            &RoleSkillVerb::name);
        if (verb == kRoleSkillVerbs.end())
            co_return fail(ErrorKind::Unsupported,
                           "Unknown role skill command '" + command.action + "'.");
        tov::CommandReply reply;
        if (!verb->change) {
            auto catalog = co_await sessions::run_on_hub_pool(
                hub, [&] { return verbs::role_skill_catalog(command.project); });
            if (!catalog) co_return std::unexpected(catalog.error());
            reply.role_skills = std::move(*catalog);
            co_return reply;
        }
        auto skill = co_await sessions::run_on_hub_pool(hub, [&] { return verb->change(command); });
        if (!skill) co_return std::unexpected(skill.error());
        hub.publish_change();
        auto catalog = co_await sessions::run_on_hub_pool(
            hub, [&] { return verbs::role_skill_catalog(command.project); });
        if (!catalog) co_return std::unexpected(catalog.error());
        reply.accepted = true;
        reply.role_skill = std::move(*skill);
        reply.role_skills = std::move(*catalog);
        co_return reply;
    };
}

}  // namespace settings_verbs
}  // namespace brelk::host::verbs
