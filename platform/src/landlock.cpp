/*
 * Builds a Landlock ruleset that denies changes to the file system except below given folders and
 * on given files. write_guard() asks the kernel for its ABI version, declares the rights that
 * version knows as handled, and then adds one exception per path. Reading is not among the handled
 * rights and stays unrestricted. The result is a descriptor that restricts nothing by itself;
 * child_start() in process.cpp enforces such a descriptor just before the program runs.
 */
#include "brelk/platform/landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace brelk::platform {

namespace {

#ifndef SYS_landlock_create_ruleset
// Fallback system call numbers for C library headers that do not name the Landlock calls.
constexpr long kCreateRuleset = 444;
constexpr long kAddRule = 445;
#else
constexpr long kCreateRuleset = SYS_landlock_create_ruleset;
constexpr long kAddRule = SYS_landlock_add_rule;
#endif

constexpr std::uint64_t kFileWrite = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr std::uint64_t kTruncate = 1ULL << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE, ABI 3
constexpr std::uint64_t kIoctlDev = 1ULL << 15;  // LANDLOCK_ACCESS_FS_IOCTL_DEV, ABI 5
constexpr const char* kDevices = "/dev";

// The rights to handle under a given ABI. Asking for a right the running kernel does not know
// makes creating the ruleset fail, so later rights are added by version: ABI 3 gets refer and
// truncate but not the device ioctls.
std::uint64_t handled_writes(int abi) {
    std::uint64_t access = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) access |= kTruncate;
    if (abi >= 5) access |= kIoctlDev;
    return access;
}

// Device numbers of terminals: the old pseudo-terminal pairs, virtual consoles and serial
// lines, /dev/tty, /dev/console and /dev/ptmx, and the slaves below /dev/pts.
bool is_terminal_major(unsigned major_number) {
    return major_number == 2 || major_number == 3 || major_number == 4 || major_number == 5 ||
           (major_number >= 128 && major_number <= 143);
}

// The entries of /dev (not followed through links) on which device ioctls stay allowed:
// everything but terminals and the pseudo-terminal folder.
std::vector<std::string> ioctl_devices() {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(kDevices, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat info {};
        // A rule on a link would apply to the link's target, which might be a terminal, so links
        // are left out.
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode) && it->path().filename() == "pts") continue;
        if ((S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) &&
            is_terminal_major(major(info.st_rdev)))
            continue;
        // A folder other than pts is listed as one entry, because a rule on a folder covers
        // everything below it. Of the devices, /dev/null (major 1) gets here while /dev/tty (major
        // 5) does not.
        out.push_back(path);
    }
    return out;
}

// Reads errno, so it has to be called before anything else can change it.
std::unexpected<SystemCallError> sys_fail(const char* function) {
    return std::unexpected(SystemCallError{function, errno});
}

}  // namespace

std::string SystemCallError::message() const { return function + ": " + std::strerror(code); }

std::expected<int, SystemCallError> landlock_abi_version() {
    // With this flag, a null attribute and size 0 the call creates nothing and returns the ABI
    // version.
    const long abi = ::syscall(kCreateRuleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) return sys_fail("landlock_create_ruleset");
    return static_cast<int>(abi);
}

std::expected<LandlockRuleset, SystemCallError> LandlockRuleset::write_guard(
    const std::vector<std::string>& writable_folders,
    const std::vector<std::string>& writable_files) {
    auto abi = landlock_abi_version();
    if (!abi) return std::unexpected(abi.error());
    const std::uint64_t handled = handled_writes(*abi);

    // A handled right is denied everywhere unless a rule grants it, so without the rules added
    // below no write would be allowed.
    landlock_ruleset_attr attr{};
    attr.handled_access_fs = handled;
    const long ruleset = ::syscall(kCreateRuleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return sys_fail("landlock_create_ruleset");
    PipeEnd ruleset_fd(static_cast<int>(ruleset));

    auto add = [&](const std::string& path,
                   std::uint64_t allowed) -> std::expected<void, SystemCallError> {
        // O_PATH is enough to name the place in a rule and needs no read or write permission on
        // it.
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return {};  // nothing to allow
            return sys_fail("open");
        }
        const PipeEnd guard(fd);
        landlock_path_beneath_attr rule{};
        rule.allowed_access = allowed;
        rule.parent_fd = fd;
        if (::syscall(kAddRule, ruleset_fd.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
            return sys_fail("landlock_add_rule");
        }
        return {};
    };
    // Folders get the full set, including rights such as making and removing entries that the
    // kernel accepts for directories only; a plain file in this list makes the rule fail.
    for (const auto& folder : writable_folders) {
        if (auto added = add(folder, handled); !added) return std::unexpected(added.error());
    }
    // Rights that apply to a file itself. Truncation is added from ABI 3 on, since a rule may not
    // grant a right that the ruleset does not handle.
    const std::uint64_t file_rights = kFileWrite | (*abi >= 3 ? kTruncate : 0);
    for (const auto& file : writable_files) {
        if (auto added = add(file, file_rights); !added) return std::unexpected(added.error());
    }
    // Once handled, device ioctls are denied on devices opened afterwards, so they are given back
    // for everything but terminals. A device that vanishes after the listing is skipped by add().
    if ((handled & kIoctlDev) != 0) {
        for (const auto& device : ioctl_devices()) {
            if (auto added = add(device, kIoctlDev); !added) return std::unexpected(added.error());
        }
    }
    return LandlockRuleset(std::move(ruleset_fd));
}

}  // namespace brelk::platform
