// The byte and byte-pair sets the history scan keeps of a feed.
#include "brelk/tov_sessions/feed_db_scan_index.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "brelk/common/text.hpp"
#include "brelk/contracts/text.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::sessions::feed_db {
namespace {

namespace text = common::text;

constexpr std::size_t kMinPairBits = 64;
constexpr std::size_t kMaxPairBits = 1u << 14;

// The bit of a byte of a lowered text: letters and digits have one each, the
// other ASCII bytes share 20 and the bytes of other characters 8.
constexpr int byte_class(unsigned char b) noexcept {
    if (b >= 'a' && b <= 'z') return b - 'a';
    if (b >= '0' && b <= '9') return 26 + (b - '0');
    if (b < 0x80) return 36 + b % 20;
    return 56 + (b & 7);
}

// Bytes with ASCII letters lowered: an all-ASCII text is lowered by it, and
// it changes nothing in a text lowered already.
constexpr std::array<unsigned char, 256> kLowered = [] {
    std::array<unsigned char, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b | 0x20u : b);
    return table;
}();

// The bit of each byte (of a lowered text), looked up.
constexpr std::array<std::uint64_t, 256> kClassBit = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = std::uint64_t{1} << byte_class(static_cast<unsigned char>(b));
    return table;
}();

// The pair's place before it is cut to the size of a set (the top 16 bits of
// a multiplicative hash).
constexpr std::uint16_t pair_hash(unsigned char first, unsigned char second) noexcept {
    const std::uint32_t pair = (std::uint32_t{first} << 8) | second;
    return static_cast<std::uint16_t>((pair * 0x9E3779B1u) >> 16);
}

}  // namespace

ScanTerms::ScanTerms(const SearchQuery& query) : all_ascii_(query.all_ascii) {
    terms_.reserve(query.terms.size());
    for (const std::string& term : query.terms) {
        Term t;
        for (std::size_t i = 0; i < term.size(); ++i) {
            const auto b = static_cast<unsigned char>(term[i]);
            t.bytes |= kClassBit[b];
            if (i + 1 < term.size())
                t.pairs.push_back(pair_hash(b, static_cast<unsigned char>(term[i + 1])));
        }
        std::ranges::sort(t.pairs);
        t.pairs.erase(std::unique(t.pairs.begin(), t.pairs.end()), t.pairs.end());
        terms_.push_back(std::move(t));
    }
}

ScanIndex::Builder::Builder() : scratch_(kMaxPairBits / 64, 0) {}

ScanIndex::Column ScanIndex::Builder::column(std::string_view value) {
    Column column;
    if (value.empty() || text::is_blank(value)) return column;
    column.flags = kPresent;
    std::string lowered_copy;
    std::string_view lowered = value;
    if (text::ascii_prefix(value) == value.size()) {
        column.flags |= kAscii;
    } else {
        lowered_copy = contracts::text::to_lower(value);
        lowered = lowered_copy;
    }
    if (lowered.size() < 2) {
        column.bytes = kClassBit[kLowered[static_cast<unsigned char>(lowered[0])]];
        return column;
    }
    // The pairs go into a set of about two bits per byte first; it is then
    // folded in halves (a pair's bit keeps its place modulo the size) down to
    // two to four bits per distinct pair, about a third of them set.
    const std::size_t scratch_bits =
        std::clamp<std::size_t>(std::bit_ceil(lowered.size() * 2), kMinPairBits, kMaxPairBits);
    const std::size_t mask = scratch_bits - 1;
    std::uint64_t* scratch = scratch_.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(lowered.data());
    std::uint64_t classes = 0;
    unsigned char previous = kLowered[bytes[0]];
    classes |= kClassBit[previous];
    for (std::size_t i = 1; i < lowered.size(); ++i) {
        const unsigned char b = kLowered[bytes[i]];
        classes |= kClassBit[b];
        const std::size_t place = pair_hash(previous, b) & mask;
        scratch[place >> 6] |= std::uint64_t{1} << (place & 63);
        previous = b;
    }
    column.bytes = classes;
    std::size_t words = scratch_bits / 64;
    std::size_t set = 0;
    for (std::size_t w = 0; w < words; ++w)
        set += static_cast<std::size_t>(std::popcount(scratch[w]));
    const std::size_t wanted =
        std::clamp<std::size_t>(std::bit_ceil(set * 2), kMinPairBits, scratch_bits) / 64;
    while (words > wanted) {
        words /= 2;
        for (std::size_t w = 0; w < words; ++w) scratch[w] |= scratch[w + words];
    }
    column.at = static_cast<std::uint32_t>(pair_words_.size());
    column.words = static_cast<std::uint16_t>(words);
    pair_words_.insert(pair_words_.end(), scratch, scratch + words);
    std::fill(scratch, scratch + scratch_bits / 64, 0);
    return column;
}

void ScanIndex::Builder::add(std::int64_t id, std::optional<std::string_view> text_value,
                             std::optional<std::string_view> output, std::string_view kind,
                             std::optional<std::string_view> status) {
    Row row;
    row.id = id;
    const bool is_end = kind == tov::row_kind::end;
    if (text_value && is_end && status && !text_value->empty() && *text_value == *status) {
        // Matched by the label of its status, in the language of each search.
        auto found = std::ranges::find(statuses_, *status);
        if (found == statuses_.end())
            found = statuses_.insert(statuses_.end(), std::string(*status));
        row.columns[0].flags = kPresent | kLabel;
        row.columns[0].at = static_cast<std::uint32_t>(found - statuses_.begin());
    } else if (text_value) {
        row.columns[0] = column(*text_value);
    }
    if (output) row.columns[1] = column(*output);
    rows_.push_back(row);
}

ScanIndex ScanIndex::Builder::finish(const ScanKey& key) && {
    rows_.shrink_to_fit();
    pair_words_.shrink_to_fit();
    return ScanIndex(key, true, std::move(rows_), std::move(pair_words_), std::move(statuses_));
}

ScanIndex ScanIndex::mark(const ScanKey& key) { return ScanIndex(key, false, {}, {}, {}); }

ScanIndex::ScanIndex(ScanKey key, bool built, std::vector<Row> rows,
                     std::vector<std::uint64_t> pair_words, std::vector<std::string> statuses)
    : key_(key),
      built_(built),
      rows_(std::move(rows)),
      pair_words_(std::move(pair_words)),
      statuses_(std::move(statuses)) {}

bool ScanIndex::has_pair(const Column& column, std::uint16_t hash) const noexcept {
    if (column.words == 0) return false;
    const std::size_t place = hash & (std::size_t{column.words} * 64 - 1);
    return (pair_words_[column.at + (place >> 6)] >> (place & 63) & 1u) != 0;
}

bool ScanIndex::may_beat(const Column& column, const ScanTerms& terms,
                         std::optional<std::int32_t> best) const noexcept {
    if ((column.flags & kPresent) == 0) return false;
    if (!terms.all_ascii_ && (column.flags & kAscii) != 0) return false;
    // Every term needs its bytes (2 points when it also has its pairs, else 1).
    std::int32_t most = 0;
    for (const ScanTerms::Term& term : terms.terms_) {
        if ((term.bytes & ~column.bytes) != 0) return false;
        const bool whole = std::ranges::all_of(
            term.pairs, [&](std::uint16_t pair) { return has_pair(column, pair); });
        most += whole ? 2 : 1;
    }
    return !best || most > *best;
}

std::size_t ScanIndex::memory_bytes() const noexcept {
    std::size_t bytes = sizeof(*this) + rows_.capacity() * sizeof(Row) +
                        pair_words_.capacity() * sizeof(std::uint64_t);
    for (const std::string& status : statuses_) bytes += sizeof(status) + status.capacity();
    return bytes;
}

}  // namespace brelk::sessions::feed_db
