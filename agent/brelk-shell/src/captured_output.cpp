/*
 * Keeps command output in three forms: a bounded head in memory, the whole text in a spill file
 * once it outgrows the head, and a bounded tail for live display. CapturedOutput::push feeds the
 * first two, and text() and write_json_string read them back; LiveTail::push and live_tail_text
 * share the tail under its own mutex. Sizes are counted in units, where a character from U+10000
 * up counts as two, but cuts fall between whole characters. Without a spill folder, text beyond
 * the head is counted but not kept.
 */
#include "brelk/shell/captured_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "brelk/common/json_escape.hpp"
#include "brelk/platform/process.hpp"
#include "brelk/platform/random.hpp"
#include "utf8_text.hpp"

namespace brelk::shell {

namespace {

std::unexpected<Error> io_error(int code) {
    return std::unexpected(Error::io(std::strerror(code)));
}

}  // namespace

struct CapturedOutput::SpillFile {
    std::filesystem::path path;
    platform::PipeEnd fd;
    mutable std::mutex mutex;

    // Runs before fd is destroyed, so the name is removed while the descriptor is still open. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~SpillFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

CapturedOutput::CapturedOutput(std::optional<std::filesystem::path> spill_folder)
    : spill_folder_(std::move(spill_folder)) {}
CapturedOutput::CapturedOutput(CapturedOutput&&) noexcept = default;
CapturedOutput& CapturedOutput::operator=(CapturedOutput&&) noexcept = default;
CapturedOutput::~CapturedOutput() = default;

std::optional<std::filesystem::path> CapturedOutput::spill_path() const {
    if (!spill_) return std::nullopt;
    return spill_->path;
}

// Must run before the push that crosses the limit touches head_: head_ then still holds all text
// so far, and writing it first makes the file complete. spill_ is set only at the end, so after a
// failed write the local object deletes the file again.
Status CapturedOutput::start_spill() {
    auto file = std::make_unique<SpillFile>();
    const auto path = *spill_folder_ / (platform::new_uuid_hex() + ".capture");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return io_error(errno);
    // Set only after open succeeded: O_EXCL fails on an existing name, and the destructor must not
    // remove a file this object did not create.
    file->path = path;
    file->fd = platform::PipeEnd(fd);
    if (auto written = file->fd.write_all(head_); !written) return std::unexpected(written.error());
    spill_ = std::move(file);
    return {};
}

Status CapturedOutput::push(std::string_view text) {
    if (text.empty()) return {};
    const std::size_t n = utf8::units(text);
    if (!spill_ && spill_folder_ && total_units_ + n > captured_output::kHeadLimit) {
        if (auto started = start_spill(); !started) return started;
    }
    if (spill_) {
        const std::lock_guard lock(spill_->mutex);
        if (auto written = spill_->fd.write_all(text); !written)
            return std::unexpected(written.error());
    }
    if (!head_full_) {
        if (head_units_ + n <= captured_output::kHeadLimit) {
            head_.append(text);
            head_units_ += n;
        } else {
            // Only part of the text fits, so it is added by character. With one unit left, a
            // two-unit character closes the head for good; a later one-unit character must not
            // slip in, or the head would no longer be a prefix of the output.
            std::size_t i = 0;
            while (i < text.size()) {
                const std::size_t len = utf8::char_length(static_cast<unsigned char>(text[i]));
                const std::size_t u = utf8::units_of_length(len);
                if (head_units_ + u > captured_output::kHeadLimit) {
                    head_full_ = true;
                    break;
                }
                head_.append(text.substr(i, len));
                head_units_ += u;
                i += len;
            }
        }
        if (head_units_ >= captured_output::kHeadLimit) head_full_ = true;
    }
    total_units_ += n;
    return {};
}

std::string CapturedOutput::text() const {
    if (total_units_ <= captured_output::kHeadLimit) return head_;
    return head_ + "\n[output shortened from " + std::to_string(total_units_) + " characters]";
}

Status CapturedOutput::write_json_string(std::string& out) const {
    out.push_back('"');
    if (!spill_) {
        common::json::append_escaped(out, head_);
        out.push_back('"');
        return {};
    }
    // The lock keeps push from writing while the file position is moved; the position returns to
    // the end afterwards, where the next push must write. A block can end inside a character, so
    // one escaper runs across all reads. After a read error the string is still closed and the
    // status reports the failure.
    const std::lock_guard lock(spill_->mutex);
    const int fd = spill_->fd.get();
    if (::lseek(fd, 0, SEEK_SET) < 0) return io_error(errno);
    std::array<char, 8192> block{};
    common::json::EscapeStream escaper;
    Status status;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            status = io_error(errno);
            break;
        }
        if (n == 0) break;
        escaper.feed(out, std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
    escaper.finish(out);
    ::lseek(fd, 0, SEEK_END);
    out.push_back('"');
    return status;
}

// A text shorter than the limit is appended and the oldest characters fall off the front: with
// limit 4 and "abc" kept, pushing "de" leaves "bcde". A longer or equal one displaces everything
// kept, so only its own end is decoded.
void LiveTail::push(std::string_view text) {
    const std::size_t n = utf8::units(text);
    const std::lock_guard lock(mutex_);
    total_units_ += n;
    if (limit_ == 0) return;
    if (n < limit_) {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t len = 0;
            const char32_t c = utf8::decode(text.substr(i), len);
            i += len;
            const std::size_t u = utf8::units_of_length(len);
            if (u > limit_) {
                kept_.clear();
                kept_units_ = 0;
                continue;
            }
            kept_.push_back(c);
            kept_units_ += u;
            while (kept_units_ > limit_) {
                kept_units_ -= kept_.front() >= 0x10000 ? 2 : 1;
                kept_.pop_front();
            }
        }
        return;
    }
    kept_.clear();
    kept_units_ = 0;
    // Walk back from the end keeping characters while they fit.
    std::size_t end = text.size();
    std::deque<char32_t> tail;
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const char32_t c = utf8::decode(text.substr(start), len);
        const std::size_t u = utf8::units_of_length(len);
        if (kept_units_ + u > limit_) break;
        tail.push_front(c);
        kept_units_ += u;
        end = start;
    }
    kept_ = std::move(tail);
}

// Shows at most the last 2048 units and says so when more was pushed: 5000 one-unit characters,
// with at least 2048 kept, give "[... last 2048 of 5000 characters]" above the tail.
std::string live_tail_text(const LiveTail& tail) {
    const std::lock_guard lock(tail.mutex_);
    if (tail.kept_.empty()) return {};
    constexpr std::size_t kShown = 2048;
    std::size_t shown = 0;
    auto first = tail.kept_.end();
    while (first != tail.kept_.begin()) {
        const char32_t c = *(first - 1);
        const std::size_t u = c >= 0x10000 ? 2 : 1;
        if (shown + u > kShown) break;
        shown += u;
        --first;
    }
    std::string chars;
    for (auto it = first; it != tail.kept_.end(); ++it) utf8::append(chars, *it);
    if (shown < tail.total_units_) {
        return "[... last " + std::to_string(shown) + " of " + std::to_string(tail.total_units_) +
               " characters]\n" + chars;
    }
    return chars;
}

namespace captured_output {

std::string live_tail(const LiveTail& tail) { return live_tail_text(tail); }

// Runs of white space and control characters become one blank and leading ones vanish: "\n a\n\nb"
// gives "a b". The ellipsis comes on top of the 120 units, and only when a visible character no
// longer fits, so trailing white space does not cause it.
std::string one_line_preview(std::string_view text) {
    constexpr std::size_t kLimit = 120;
    std::string out;
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 0;
        const char32_t c = utf8::decode(text.substr(i), len);
        const std::string_view piece = text.substr(i, len);
        i += len;
        const bool control = c <= 31 || (c >= 127 && c <= 159);
        if (control || utf8::is_white_space(c)) {
            if (used >= 1 && used <= kLimit - 1 && !out.ends_with(' ')) {
                out.push_back(' ');
                ++used;
            }
            continue;
        }
        const std::size_t u = utf8::units_of_length(len);
        if (used + u > kLimit) {
            out += "\u2026";
            return out;
        }
        out.append(piece);
        used += u;
    }
    // Trailing white space: only blanks can be left at the end.
    while (out.ends_with(' ')) out.pop_back();
    return out;
}

Status write_json_string(const CapturedOutput& capture, std::string& out) {
    return capture.write_json_string(out);
}

}  // namespace captured_output

}  // namespace brelk::shell
