/*
 * Creates and checks folders that belong to the effective user alone, and offers path checks that
 * refuse symbolic links. The checks rest on lstat_path(), which sees a link itself and not its
 * target, and treat a missing path as a plain result rather than an error. ensure_private_dir()
 * ties the parts together: it creates what is missing and then judges whatever is there.
 */
#include "brelk/platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "brelk/platform/random.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

std::string system_error_text(int errno_value) {
    return std::generic_category().message(errno_value);
}

std::string current_user_id() { return std::to_string(::geteuid()); }

// Works on the text alone and resolves no links: "/a/b/../c/" becomes "/a/c" even if b is a link.
// If the absolute form cannot be found, the path is normalised as given.
fs::path full_path(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) {
        const fs::path cwd = fs::current_path(ec);
        abs = ec ? path : cwd / path;
    }
    fs::path out = abs.lexically_normal();
    // "a/b/" normalises to "a/b/"; callers compare folders without the separator.
    if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
    return out;
}

namespace {

Status fail_errno(int err) { return fail(ErrorKind::Io, system_error_text(err)); }

Status link_error(const fs::path& path) {
    return fail(ErrorKind::Input, "Expected a directory without a link: " + path.string() + ".");
}

// lstat that reports a missing path as nullopt-like via the bool.
struct Lstat {
    bool exists = false;
    struct stat st {};
};

Result<Lstat> lstat_path(const fs::path& path) {
    Lstat out;
    if (::lstat(path.c_str(), &out.st) == 0) {
        out.exists = true;
        return out;
    }
    // ENOTDIR arises when a parent in the path is a plain file, in which case nothing can exist
    // below it.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    return std::unexpected(Error::io(system_error_text(errno)));
}

Status check_existing(const fs::path& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return link_error(path);
    if (!S_ISDIR(st.st_mode)) {
        return fail(ErrorKind::Input, "Path exists and is not a directory: " + path.string());
    }
    // The mode has to match exactly, including the special bits: 0750 is refused, and so is 01700.
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        return fail(ErrorKind::Input, kNotPrivateDirMessage);
    }
    return {};
}

// mkdir of one level; an existing entry counts as success.
Status make_dir(const fs::path& path) {
    // Because an existing entry of whatever type passes, callers that need a private folder must
    // check it afterwards.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return fail_errno(errno);
}

// Walks up to the nearest existing folder and then creates downwards. For /a/b/c with /a present,
// `missing` holds /a/b/c and /a/b and is worked off in reverse. stat follows links here, so an
// existing ancestor may be a link to a folder.
Status make_ancestors(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
            break;
        }
        if (errno != ENOENT) return fail_errno(errno);
        missing.push_back(p);
        // The root is its own parent, so the walk would not end there without this.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (auto ok = make_dir(*it); !ok) return ok;
    }
    return {};
}

}  // namespace

Result<bool> is_link(const fs::path& path) {
    auto st = lstat_path(path);
    if (!st) return std::unexpected(st.error());
    return st->exists && S_ISLNK(st->st.st_mode);
}

Status require_plain_dir(const fs::path& path) {
    auto link = is_link(path);
    if (!link) return std::unexpected(link.error());
    if (*link) return link_error(path);
    return {};
}

// Checks each level below the root but not the root itself. With root /r and path /r/a/b it looks
// at /r/a and /r/a/b; /x gives "../x" and is refused.
Status require_no_links_below(const fs::path& root, const fs::path& path) {
    const fs::path r = full_path(root);
    const fs::path p = full_path(path);
    const fs::path rel = p.lexically_relative(r);
    if (rel.empty() || *rel.begin() == "..") {
        return fail(ErrorKind::Input, "Path is outside its root: " + p.string());
    }
    fs::path walk = r;
    for (const auto& part : rel) {
        // A path equal to its root yields the single part ".", which leaves nothing to check.
        if (part == ".") continue;
        walk /= part;
        auto st = lstat_path(walk);
        if (!st) return std::unexpected(st.error());
        // Nothing can exist below a missing level, so the rest of the path needs no look.
        if (!st->exists) return {};
        if (S_ISLNK(st->st.st_mode)) return link_error(walk);
    }
    return {};
}

// Creates `path` itself as well as its ancestors. New levels get mode 0700, while the modes of
// existing ones are not looked at.
Status make_private_dirs(const fs::path& path) { return make_ancestors(path); }

Status check_private_dir(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                    system_error_text(errno));
    }
    return check_existing(path, st);
}

Status ensure_private_dir(const fs::path& path) {
    auto st = lstat_path(path);
    if (!st) return std::unexpected(st.error());
    if (!st->exists) {
        if (path.has_parent_path()) {
            if (auto ok = make_ancestors(path.parent_path()); !ok) return ok;
        }
        if (auto ok = make_dir(path); !ok) return ok;
    }
    // Checked even when make_dir() has just succeeded, since another process may have put a link
    // or a foreign folder there first.
    return check_private_dir(path);
}

Status check_writable(const fs::path& dir) {
    // AT_EACCESS makes the test use the effective ids; the default would be the real ones.
    // Creating an entry needs both write and search permission on the folder.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return fail_errno(errno);
    return {};
}

Status probe_writable(const fs::path& dir) {
    const fs::path probe = dir / new_uuid_hex();
    // O_EXCL guarantees that the file is new, so the unlink below cannot remove one that was
    // already there.
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail_errno(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

}  // namespace brelk::platform
