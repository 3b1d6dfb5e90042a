// Named locks: lock files named after a text in the user's private lock folder. Kept
// apart from FileLock so that programs using plain file locks do not pull in the hash.
#include <cstdlib>

#include "brelk/platform/file_lock.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/private_dir.hpp"

namespace brelk::platform {

namespace fs = std::filesystem;

// Picks the folder and makes sure that it is private. A relative or missing XDG_RUNTIME_DIR falls
// back to a folder under /tmp that carries the user id, so that users do not collide there. Both
// levels of that fallback are checked, because /tmp is shared.
Result<fs::path> named_lock_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path dir;
    if (runtime != nullptr && fs::path(runtime).is_absolute()) {
        dir = fs::path(runtime) / "brelk-locks";
    } else {
        const fs::path base = fs::path("/tmp") / ("brelk-" + current_user_id());
        if (auto ok = ensure_private_dir(base); !ok) {
            return fail(ok.error().kind,
                        "Cannot use lock folder " + base.string() + ": " + ok.error().message);
        }
        dir = base / "locks";
    }
    if (auto ok = ensure_private_dir(dir); !ok) {
        return fail(ok.error().kind,
                    "Cannot use lock folder " + dir.string() + ": " + ok.error().message);
    }
    return dir;
}

// Maps a text to a file name that cannot contain a slash. Bytes outside the kept set become '%'
// and two hex digits, and '%' itself is encoded too, so different texts do not meet: "a/b" gives
// "a%2Fb.lock". A leading dot is encoded as well, which rules out hidden names.
std::string named_lock_file_name(std::string_view name) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                          (u >= '0' && u <= '9') || u == '_' || u == '-' ||
                          (u == '.' && !out.empty());
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[u >> 4]);
            out.push_back(digits[u & 0x0f]);
        }
    }
    // Long names are replaced by a hash to stay within the usual 255-byte limit for file names.
    // The length counts after encoding: 70 slashes become 210 characters and are hashed.
    if (out.empty() || out.size() > 200) out = sha256_hex(name);
    return out + ".lock";
}

namespace {

// Checks the folder but does not create it, so a caller passing its own folder must have made it
// before. `wait` chooses between blocking and a single attempt.
Result<FileLock> named_in(const fs::path& dir, std::string_view name, bool wait) {
    if (auto ok = check_private_dir(dir); !ok) {
        return fail(ok.error().kind,
                    "Cannot use lock folder " + dir.string() + ": " + ok.error().message);
    }
    const fs::path file = dir / named_lock_file_name(name);
    return wait ? FileLock::lock(file) : FileLock::try_lock(file);
}

}  // namespace

Result<FileLock> lock_named_in(const fs::path& dir, std::string_view name) {
    return named_in(dir, name, true);
}
Result<FileLock> try_lock_named_in(const fs::path& dir, std::string_view name) {
    return named_in(dir, name, false);
}

Result<FileLock> lock_named(std::string_view name) {
    auto dir = named_lock_dir();
    if (!dir) return std::unexpected(dir.error());
    return named_in(*dir, name, true);
}

Result<FileLock> try_lock_named(std::string_view name) {
    auto dir = named_lock_dir();
    if (!dir) return std::unexpected(dir.error());
    return named_in(*dir, name, false);
}

}  // namespace brelk::platform
