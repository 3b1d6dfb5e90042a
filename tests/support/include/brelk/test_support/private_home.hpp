#pragma once

// A home folder of the test's own, so that no program a test starts reads the user's: an
// interactive Bash reads ~/.bashrc (a developer's may be slow, or hang on a lock that a shell
// killed mid-way left behind), git reads ~/.gitconfig and the key store writes under
// ~/.local/share.
//
//     make_home(tmp / "home");
//     options.environment = with_home(platform::current_environment(), tmp / "home");
//
//     test_support::PrivateHome home;   // HOME of this process, for what it starts itself
//
// The XDG folders that would name places under the real home are left out, so that they fall
// under the private one; XDG_RUNTIME_DIR (sockets) stays.

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/test_support/temp_dir.hpp"

namespace brelk::test_support {

// The variables a private home replaces.
inline constexpr std::array<std::string_view, 5> kHomeVariables = {
    "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// Makes `home` (0700) when it is missing; `home`.
inline const std::filesystem::path& make_home(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return home;
}

// `environment` ("NAME=value" entries) with HOME set to `home` and the XDG folders left out.
inline std::vector<std::string> with_home(std::vector<std::string> environment,
                                          const std::filesystem::path& home) {
    std::erase_if(environment, [](const std::string& entry) {
        for (const std::string_view name : kHomeVariables)
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
                return true;
        return false;
    });
    environment.push_back("HOME=" + home.string());
    return environment;
}

// This process's HOME in a temporary folder while it lives (the XDG folders unset), the
// variables as they were afterwards. Made before the test starts threads that read the
// environment: setenv is not safe beside them.
class PrivateHome {
  public:
    PrivateHome() {
        for (std::size_t i = 0; i < kHomeVariables.size(); ++i) {
            const std::string name(kHomeVariables[i]);
            if (const char* value = ::getenv(name.c_str())) before_[i] = value;
            ::unsetenv(name.c_str());
        }
        ::setenv("HOME", make_home(dir_ / "home").c_str(), 1);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    ~PrivateHome() {
        for (std::size_t i = 0; i < kHomeVariables.size(); ++i) {
            const std::string name(kHomeVariables[i]);
            if (before_[i])
                ::setenv(name.c_str(), before_[i]->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    std::filesystem::path path() const { return dir_ / "home"; }

  private:
    TempDir dir_{"brelk-home"};
    std::array<std::optional<std::string>, kHomeVariables.size()> before_;
};

}  // namespace brelk::test_support
