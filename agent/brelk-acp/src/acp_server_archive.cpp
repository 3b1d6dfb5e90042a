// Archive and restore of session contexts, and the session folder lock they work under.

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "brelk/acp/acp_params.hpp"
#include "brelk/acp/acp_server.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/platform/temp_file.hpp"
#include "brelk/session/archive.hpp"
#include "brelk/session/paths.hpp"

namespace brelk::acp::acp_server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view link_text = "Каталог или файл контекста является ссылкой: ";
constexpr std::string_view target_exists_text = "Целевой каталог контекста уже существует.";
constexpr std::string_view conflict_text = "Конфликт копий контекста.";
constexpr std::string_view in_use_text = "Контекст уже используется архивом.";
constexpr std::string_view not_owned_text = "Рабочий каталог не принадлежит этому архиву.";
constexpr std::string_view reference_name = ".brelk-tov-archive";

bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// Anything at the path, a dangling link included.
bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool valid_utf8(std::string_view s) {
    try {
        (void)Json(std::string(s)).dump();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Path text with ill-formed parts shown as U+FFFD.
std::string path_text(const fs::path& p) {
    return Json::parse(Json(p.string()).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

RpcError run_error(std::string_view text) { return RpcError::internal(std::string(text)); }

Result<std::string> read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail(ErrorKind::Io, std::error_code(errno, std::generic_category()).message());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail(ErrorKind::Io, "read failed");
    return ss.str();
}

std::optional<std::string> archive_root_text(const AcpServerConfig& config) {
    if (config.archive_root) return config.archive_root();
    const char* v = std::getenv("BRELK_TOV_ARCHIVE_ROOT");
    if (!v) return std::nullopt;
    return std::string(v);
}

struct ContextPaths {
    fs::path root;      // sessions root
    fs::path archive;   // R
    fs::path folder;    // D
    fs::path owner;     // A
    fs::path context;   // C
    fs::path messages;  // M
    fs::path conversation() const { return folder / "scratch" / "messages.json"; }
    fs::path reference() const { return folder / reference_name; }
};

// Everything both methods do before their own steps; the returned lock is held until the
// method returns.
std::expected<std::pair<ContextPaths, SessionFolderLock>, RpcError> common_start(
    const AcpServerConfig& config, const Json& params) {
    const auto root_text = archive_root_text(config);
    if (!root_text || root_text->empty() || !valid_utf8(*root_text)) {
        return std::unexpected(RpcError{-32601, "Archive unavailable.", std::nullopt});
    }
    auto session = acp_params::read_string(params, "sessionId");
    if (!session) return std::unexpected(session.error());
    auto owner = acp_params::read_string(params, "tovSession");
    if (!owner) return std::unexpected(owner.error());
    if (!acp_params::is_session_id(*session) || !acp_params::is_session_id(*owner)) {
        return std::unexpected(run_error("Invalid session ID."));
    }
    const std::string s = common::text::ascii_lower(*session);
    const std::string t = common::text::ascii_lower(*owner);
    ContextPaths paths;
    paths.root = config.sessions_root;
    paths.archive = fs::path(*root_text);
    paths.folder = paths.root / s;
    paths.owner = paths.archive / t;
    paths.context = paths.owner / ("context-" + s);
    paths.messages = paths.owner / ("context-" + s + ".messages.json");
    if (auto made = platform::make_private_dirs(paths.root); !made)
        return std::unexpected(run_error(made.error().message));
    auto lock = lock_session_folder(paths.folder);
    if (!lock) return std::unexpected(run_error(lock.error().message));
    for (const auto* p : {&paths.root, &paths.archive, &paths.owner, &paths.folder, &paths.context,
                          &paths.messages}) {
        if (is_link(*p)) return std::unexpected(run_error(std::string(link_text) + path_text(*p)));
    }
    return std::pair{std::move(paths), std::move(*lock)};
}

bool is_sharing_refusal(const std::error_code& ec) {
    return ec.value() == EACCES || ec.value() == EPERM || ec.value() == EBUSY;
}

Outcome archive_conversation(const ContextPaths& paths, const ArchiveStore& store) {
    auto existing = store.archive_reference(paths.folder);
    if (!existing) return std::unexpected(run_error(existing.error().message));
    if (*existing) return std::unexpected(run_error(in_use_text));
    const std::string reference_text = path_text(session::paths::absolute_lexical(paths.messages));
    std::optional<std::string> first_error;
    {
        auto temp = platform::TempFile::create_new(
            paths.folder / (std::string(reference_name) + "." + platform::new_uuid_hex()));
        if (!temp) {
            first_error = temp.error().message;
        } else {
            if (auto w = temp->write_all(reference_text); !w) {
                first_error = w.error().message;
            } else {
                std::error_code ec;
                fs::remove(paths.reference(), ec);  // errors ignored
                fs::rename(temp->path(), paths.reference(), ec);
                if (ec) {
                    first_error = ec.message();
                } else {
                    fs::rename(paths.conversation(), paths.messages, ec);
                    if (ec) first_error = ec.message();
                }
            }
            // The temporary file is removed here whatever happened.
        }
    }
    if (first_error) return std::unexpected(run_error(*first_error));
    return {};
}

}  // namespace

std::string session_lock_name(const fs::path& session_folder) {
    std::string key = session_folder.filename().string();
    if (key.empty())
        key = session_folder.parent_path().filename().string();  // a trailing separator
    key = key.empty() ? "default" : common::text::ascii_lower(path_text(key));
    const std::string user = platform::current_user_id();
    return user.empty() ? "brelk-code-session-" + key : "brelk-code-session-" + user + "-" + key;
}

Result<SessionFolderLock> lock_session_folder(const fs::path& session_folder) {
    auto lock = platform::lock_named(session_lock_name(session_folder));
    if (!lock) {
        return fail(ErrorKind::Io, "Cannot lock session store " + path_text(session_folder) + ": " +
                                       lock.error().message);
    }
    return std::move(*lock);
}

Outcome archive_session(const AcpServerConfig& config, const Json& params) {
    auto start = common_start(config, params);
    if (!start) return std::unexpected(start.error());
    const auto& paths = start->first;
    const auto& store = config.archive_store;
    if (exists_at(paths.context) || exists_at(paths.messages))
        return std::unexpected(run_error(target_exists_text));
    if (auto ok = store.restore_context(paths.folder, paths.conversation()); !ok) {
        return std::unexpected(run_error(ok.error().message));
    }
    std::error_code ec;
    if (auto made = platform::make_private_dirs(paths.owner); !made)
        return std::unexpected(run_error(made.error().message));
    ec = store.rename_folder ? store.rename_folder(paths.folder, paths.context) : std::error_code();
    if (!store.rename_folder) fs::rename(paths.folder, paths.context, ec);
    if (!ec) return {};
    if (!is_sharing_refusal(ec)) return std::unexpected(run_error(ec.message()));
    return archive_conversation(paths, store);
}

Outcome restore_session(const AcpServerConfig& config, const Json& params) {
    auto start = common_start(config, params);
    if (!start) return std::unexpected(start.error());
    const auto& paths = start->first;
    const auto& store = config.archive_store;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(paths.messages, ec))) {
        if (fs::is_directory(fs::symlink_status(paths.context, ec)))
            return std::unexpected(run_error(conflict_text));
        if (auto ok = store.restore_context(paths.folder, paths.messages); !ok) {
            return std::unexpected(run_error(ok.error().message));
        }
        if (is_link(paths.reference())) return std::unexpected(run_error(not_owned_text));
        auto text = read_text_file(paths.reference());
        if (!text) return std::unexpected(run_error(text.error().message));
        const std::string expected = path_text(session::paths::absolute_lexical(paths.messages));
        if (!common::text::iequals_ascii(*text, expected))
            return std::unexpected(run_error(not_owned_text));
        fs::rename(paths.messages, paths.conversation(), ec);
        if (ec) return std::unexpected(run_error(ec.message()));
        fs::remove(paths.reference(), ec);  // errors ignored
        return {};
    }
    if (exists_at(paths.folder) || exists_at(paths.messages))
        return std::unexpected(run_error(target_exists_text));
    if (auto ok = store.restore_context(paths.context, paths.context / "scratch" / "messages.json");
        !ok) {
        return std::unexpected(run_error(ok.error().message));
    }
    if (auto made = platform::make_private_dirs(paths.root); !made)
        return std::unexpected(run_error(made.error().message));
    fs::rename(paths.context, paths.folder, ec);
    if (ec) return std::unexpected(run_error(ec.message()));
    return {};
}

ArchiveStore default_archive_store() {
    ArchiveStore store;
    store.restore_context = [](const fs::path& folder, const fs::path& conversation) {
        return session::archive::check_context(folder, conversation);
    };
    store.archive_reference = [](const fs::path& folder) {
        return session::archive::archive_reference(folder);
    };
    store.rename_folder = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    };
    return store;
}

}  // namespace brelk::acp::acp_server
