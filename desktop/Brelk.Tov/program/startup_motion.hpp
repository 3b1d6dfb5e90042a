#pragma once

// Whether the preparation screen's mark may move: the desktop's own setting for
// animations, asked of gsettings. "false" (animations off) or "1" (a reduce-motion
// switch) keeps it still; a query that cannot start leaves motion on.
//
//     StartupMotion motion(std::make_shared<SystemProcessRunner>());
//     bool allowed = motion.IsAllowed(token);   // blocks: run it off the interface thread

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"

namespace brelk::desktop {

// Runs a program to its end and gives its standard output.
class IProcessRunner {
  public:
    virtual ~IProcessRunner() = default;
    // Errors: NotFound "command not found or could not be started: <program>" when
    // it cannot start; Cancelled when the token ends first (the program is ended).
    virtual Result<std::string> Run(std::string_view program,
                                    std::span<const std::string> arguments,
                                    const common::CancellationToken& token) = 0;
};

class SystemProcessRunner final : public IProcessRunner {
  public:
    Result<std::string> Run(std::string_view program, std::span<const std::string> arguments,
                            const common::CancellationToken& token) override;
};

class StartupMotion {
  public:
    explicit StartupMotion(std::shared_ptr<IProcessRunner> runner);

    bool IsAllowed(const common::CancellationToken& token) const;

  private:
    std::shared_ptr<IProcessRunner> runner_;
};

}  // namespace brelk::desktop
