#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::shell {

namespace captured_output {
inline constexpr std::size_t kHeadLimit = 8192;  // UTF-16 units kept in memory
}

// One stream of a command's output: the first 8192 units in memory and, once the stream
// grows beyond that and a spill folder is given, the whole stream in a private spill file
// (`<32 hex digits>.capture`, mode 0600) that is removed when the capture is destroyed.
class CapturedOutput {
  public:
    explicit CapturedOutput(std::optional<std::filesystem::path> spill_folder = std::nullopt);
    CapturedOutput(CapturedOutput&&) noexcept;
    CapturedOutput& operator=(CapturedOutput&&) noexcept;
    ~CapturedOutput();

    // Appends valid UTF-8 text. Fails when the spill file cannot be created or written.
    Status push(std::string_view text);

    // The text for the tool result: the head, plus the shortened notice when the stream
    // was longer than 8192 units.
    std::string text() const;

    bool spilled() const noexcept { return spill_ != nullptr; }
    const std::string& head() const noexcept { return head_; }
    std::size_t head_units() const noexcept { return head_units_; }
    std::size_t total_units() const noexcept { return total_units_; }
    std::optional<std::filesystem::path> spill_path() const;

    // Appends the whole stream as one JSON string (quotes included): the head in memory
    // mode, the spill file's content in spilled mode (for the session journal).
    Status write_json_string(std::string& out) const;

  private:
    struct SpillFile;
    Status start_spill();

    std::unique_ptr<SpillFile> spill_;
    std::string head_;
    std::optional<std::filesystem::path> spill_folder_;
    std::size_t head_units_ = 0;
    std::size_t total_units_ = 0;
    bool head_full_ = false;
};

// The latest output of a running command, bounded to `limit` UTF-16 units. Thread-safe.
class LiveTail {
  public:
    explicit LiveTail(std::size_t limit) : limit_(limit) {}
    void push(std::string_view text);

  private:
    friend std::string live_tail_text(const LiveTail& tail);
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::deque<char32_t> kept_;
    std::size_t kept_units_ = 0;
    std::size_t total_units_ = 0;
};

namespace captured_output {

// Display text of a tail: its last characters up to 2048 units, with a
// "[... last N of M characters]" line when some were left out.
std::string live_tail(const LiveTail& tail);

// One line of at most 120 units: runs of white space and control characters become one
// blank, longer texts end with "…".
std::string one_line_preview(std::string_view text);

// Appends `capture` as one JSON string to `out` (see CapturedOutput::write_json_string).
Status write_json_string(const CapturedOutput& capture, std::string& out);

}  // namespace captured_output

}  // namespace brelk::shell
