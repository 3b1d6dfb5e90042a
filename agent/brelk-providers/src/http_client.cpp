#include "brelk/providers/http_client.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cstring>

#include "brelk/common/select.hpp"
#include "brelk/platform/random.hpp"
#include "text_util.hpp"

namespace brelk::providers {

namespace asio = boost::asio;

void Headers::set(std::string name, std::string value) {
    remove(name);
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [name](const Entry& e) { return text::iequals_ascii(e.first, name); });
}

std::optional<std::string> Headers::first(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
        if (text::iequals_ascii(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

namespace http_client {

std::optional<std::chrono::milliseconds> parse_http_date_delay(
    std::string_view value, std::chrono::system_clock::time_point now);

namespace {

constexpr std::chrono::milliseconds hint_cap{120'000};

class MemoryBody final : public BodyStream {
  public:
    MemoryBody(std::string bytes, std::size_t piece)
        : bytes_(std::move(bytes)), piece_(std::max<std::size_t>(piece, 1)) {}

    asio::awaitable<std::expected<std::size_t, ReadError>> read(
        std::span<char> buffer, common::CancellationToken stop) override {
        if (stop.is_cancelled()) {
            co_return std::unexpected(
                ReadError{ReadError::Kind::Cancelled, std::string(cancellation_text)});
        }
        const std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - pos_});
        std::memcpy(buffer.data(), bytes_.data() + pos_, n);
        pos_ += n;
        co_return n;
    }

  private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::chrono::milliseconds> retry_after(const Headers& headers,
                                                     std::chrono::system_clock::time_point now) {
    const auto raw = headers.first("retry-after");
    if (!raw || !text::is_visible_ascii(*raw)) {
        return std::nullopt;
    }
    std::string_view value = text::trim_ascii(*raw);
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (!digits.empty() &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::uint64_t seconds = 0;
        for (const char c : digits) {
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (seconds > (UINT64_MAX - d) / 10) {
                return std::nullopt;
            }
            seconds = seconds * 10 + d;
        }
        if (seconds >= 120) {
            return hint_cap;
        }
        return std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
    }
    const auto delay = parse_http_date_delay(value, now);
    if (!delay) {
        return std::nullopt;
    }
    return std::min(*delay, hint_cap);
}

std::chrono::milliseconds backoff_delay(std::chrono::milliseconds base, int retries_made,
                                        std::optional<std::chrono::milliseconds> hint,
                                        std::chrono::milliseconds max_jitter) {
    if (hint) {
        return *hint;
    }
    const int shift = std::clamp(retries_made, 0, 5);
    std::int64_t jitter = 0;
    if (max_jitter.count() > 0) {
        if (auto bytes = platform::random_bytes(4)) {
            std::uint32_t r = 0;
            for (const auto b : *bytes) r = (r << 8) | b;
            jitter =
                static_cast<std::int64_t>(r % static_cast<std::uint32_t>(max_jitter.count() + 1));
        }
    }
    return base * (std::int64_t{1} << shift) + std::chrono::milliseconds(jitter);
}

asio::awaitable<std::expected<void, ProviderError>> sleep_unless_stopped(
    std::chrono::milliseconds delay, common::CancellationToken stop) {
    const auto slept = co_await common::sleep_for(delay, stop);
    if (!slept) {
        co_return std::unexpected(ProviderError::make_cancelled());
    }
    co_return std::expected<void, ProviderError>{};
}

asio::awaitable<std::expected<std::string, ReadError>> read_all(BodyStream& body,
                                                                common::CancellationToken stop) {
    std::string out;
    std::array<char, 16384> buffer{};
    while (true) {
        auto r = co_await body.read(buffer, stop);
        if (!r) {
            co_return std::unexpected(std::move(r.error()));
        }
        if (*r == 0) {
            co_return out;
        }
        out.append(buffer.data(), *r);
    }
}

std::unique_ptr<BodyStream> memory_body(std::string bytes, std::size_t piece) {
    return std::make_unique<MemoryBody>(std::move(bytes), piece);
}

std::string duration_text(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    const auto ns = d.count();
    const auto fmt = [](std::int64_t value, std::int64_t unit, const char* suffix) {
        std::string s = std::to_string(value / unit);
        if (const auto frac = value % unit; frac != 0) {
            std::string f = std::to_string(frac);
            f.insert(0, std::to_string(unit).size() - 1 - f.size(), '0');
            while (!f.empty() && f.back() == '0') f.pop_back();
            s += "." + f;
        }
        return s + suffix;
    };
    if (ns >= 1'000'000'000) return fmt(ns, 1'000'000'000, "s");
    if (ns >= 1'000'000) return fmt(ns, 1'000'000, "ms");
    if (ns >= 1'000) return fmt(ns, 1'000, "\u00b5s");
    return std::to_string(ns) + "ns";
}

}  // namespace http_client

}  // namespace brelk::providers
