/*
 * Ties a subagent session to its parent through two copies of one small JSON record, one in the
 * parent's scratch folder and one in the subagent's own directory. record_subagent_origin checks
 * the directory layout and writes both; find_subagent starts from the parent's copy, uses it to
 * locate the directory, and accepts the subagent only if the copy there is equal. Writing and
 * reading share the path helpers and JSON keys, so a layout or key change has to cover both.
 */
#include "brelk/session/subagent_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "brelk/common/json_escape.hpp"
#include "brelk/session/paths.hpp"
#include "brelk/session/session_files.hpp"
#include "fsio.hpp"
#include "sys_error.hpp"

namespace brelk::session::subagent_index {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The calls here pass false for lower_only, so upper-case digits are accepted. Separators and dots
// fail the test, which keeps them out of paths built from an id.
bool is_hex32(std::string_view id, bool lower_only) {
    if (id.size() != 32) return false;
    for (const char c : id) {
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'f';
        const bool upper = c >= 'A' && c <= 'F';
        if (!(digit || lower || (!lower_only && upper))) return false;
    }
    return true;
}

}  // namespace

std::string SubagentLink::to_json() const {
    std::string out = "{\"parentId\":\"";
    common::json::append_escaped(out, parent_id);
    out += "\",\"sessionId\":\"";
    common::json::append_escaped(out, session_id);
    out += "\",\"title\":\"";
    common::json::append_escaped(out, title);
    out += "\",\"nested\":";
    out += nested ? "true" : "false";
    out += "}";
    return out;
}

// With parent /s/P and id C, a nested subagent lives in /s/P/scratch/sub/C and any other one
// beside the parent in /s/C.
fs::path subagent_dir(const fs::path& parent_dir, std::string_view id, bool nested) {
    if (nested) return parent_dir / "scratch" / "sub" / std::string(id);
    return parent_dir.parent_path() / std::string(id);
}

fs::path link_path(const fs::path& parent_dir, std::string_view id) {
    return parent_dir / "scratch" / ("subagent-" + std::string(id) + ".json");
}

fs::path origin_path(const fs::path& dir) { return dir / "subagent-origin.json"; }

Status write_link_file(const fs::path& path, std::string_view bytes) {
    // c_str() ends at the first NUL, so open would otherwise act on a shorter path than the one
    // checked.
    if (path.native().find('\0') != std::string::npos) {
        return fail(ErrorKind::Io, std::string(paths::kNotPlainPrefix) + path.string());
    }
    if (auto r = paths::verify_plain_path(path.parent_path(), true); !r)
        return std::unexpected(r.error());
    // O_EXCL makes an existing file an error, so a record once written is never replaced here.
    fsio::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return std::unexpected(detail::errno_error(errno, path.string()));
    return fsio::write_all(fd.get(), bytes);
}

std::optional<SubagentLink> parse_link(std::string_view text) {
    // Reject repeated keys, which the JSON library would silently merge.
    bool repeated = false;
    // One key set per open object: {"a":{"x":1},"b":{"x":2}} passes because each x lands in its
    // own set, while a second "title" in the same object sets repeated.
    std::vector<std::set<std::string>> keys;
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == json::parse_event_t::key && !keys.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    // With exceptions turned off, malformed text comes back as a discarded value, tested below.
    json value = json::parse(text, cb, false);
    if (repeated || value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto p = value.find("parentId");
    const auto s = value.find("sessionId");
    const auto t = value.find("title");
    const auto n = value.find("nested");
    if (p == value.end() || !p->is_string() || s == value.end() || !s->is_string() ||
        t == value.end() || !t->is_string() || n == value.end() || !n->is_boolean()) {
        return std::nullopt;
    }
    return SubagentLink{p->get<std::string>(), s->get<std::string>(), t->get<std::string>(),
                        n->get<bool>()};
}

std::optional<SubagentLink> read_link_file(const fs::path& path) {
    auto file = paths::open_plain_file(path);
    if (!file) return std::nullopt;
    auto info = fsio::stat_fd(file->fd());
    // Bounds the allocation below and turns away empty files early.
    if (!info || info->size < 1 || info->size > 4096) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info->size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file->fd(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A zero read means the file became shorter than its reported size; a partial record is
        // not parsed.
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return parse_link(bytes);
}

std::optional<SubagentRecord> find_subagent(const fs::path& parent_dir, std::string_view id) {
    if (!is_hex32(id, false)) return std::nullopt;
    const auto link = read_link_file(link_path(parent_dir, id));
    // The comparison is exact, so an id that differs only in letter case is not found.
    if (!link || link->session_id != id || link->parent_id != parent_dir.filename().string())
        return std::nullopt;
    const auto dir = subagent_dir(parent_dir, id, link->nested);
    const auto origin = read_link_file(origin_path(dir));
    // The nested flag from the parent's copy chose dir, so equality also confirms that choice.
    if (!origin || !(*origin == *link)) return std::nullopt;
    if (!session_files::is_session_dir(dir)) return std::nullopt;
    return SubagentRecord{dir, std::string(id), link->title};
}

void record_subagent_origin(const fs::path& parent_scratch, const fs::path& session_dir,
                            const std::string& title) {
    if (!parent_scratch.is_absolute()) return;
    const fs::path scratch(paths::dir_text(paths::absolute_lexical(parent_scratch)));
    const auto parent = scratch.parent_path();
    const auto parent_id = parent.filename().string();
    const auto own_id = session_dir.filename().string();
    // Equal ids would make a session its own parent.
    if (!is_hex32(parent_id, false) || !is_hex32(own_id, false) || parent_id == own_id) return;
    if (!paths::same_dir(parent / "scratch", scratch)) return;
    bool nested = false;
    // The flag is derived from where the directory really is; a session in neither expected place
    // gets no record.
    if (paths::same_dir(session_dir, subagent_dir(parent, own_id, true))) {
        nested = true;
    } else if (!paths::same_dir(session_dir, subagent_dir(parent, own_id, false))) {
        return;
    }
    if (!session_files::is_session_dir(parent)) return;
    // Both files get the same bytes, which find_subagent relies on. Write errors are ignored, and
    // a lookup without both copies simply finds nothing.
    const auto bytes = SubagentLink{parent_id, own_id, title, nested}.to_json();
    (void)write_link_file(origin_path(session_dir), bytes);
    (void)write_link_file(link_path(parent, own_id), bytes);
}

}  // namespace brelk::session::subagent_index
