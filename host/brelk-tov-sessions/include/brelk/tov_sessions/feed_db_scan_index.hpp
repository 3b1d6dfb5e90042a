#pragma once

// What the history scan keeps of one feed between searches while its rows
// stay as they are: for the text and the output of every row, the bytes and
// the pairs of adjacent bytes of its lowered form, each as a bit set. A term
// that occurs in a text needs all its bytes and byte pairs there, a term whose
// characters occur in order needs all its bytes, so a search reads only the
// rows whose sets allow a better score than its best one so far.
//
//     ScanIndex::Builder builder;
//     builder.add(id, text, output, kind, status);   // every row, newest first
//     const ScanIndex index = std::move(builder).finish(key);
//     const ScanTerms terms(query);
//     for (const ScanIndex::Row& row : index.rows())
//         if (index.may_beat(row.columns[0], terms, best)) read_and_score(row.id);
//
// The sets may hold bits no byte of the text set (they are hashed), never the
// other way round: a row passed over could not have scored.
//
// Building the sets costs more than the scan itself (about 1.3 times), so a feed
// gets them from its second scan over every row at the same state: a first
// one leaves only a mark (ScanIndex::mark), and a feed whose rows keep
// changing is scanned as before.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_sessions/feed_db_search.hpp"

namespace brelk::sessions::feed_db {

// The state of the rows an index was built from. Every row write raises the
// revision; the file's identity tells a replaced database apart.
struct ScanKey {
    std::uint64_t revision = 0;
    std::int64_t last_id = -1;  // the newest row's id, -1 without rows
    bool has_search_table = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const ScanKey&, const ScanKey&) = default;
};

// The bytes and byte pairs of the query's terms, in the form the sets take.
class ScanTerms {
  public:
    explicit ScanTerms(const SearchQuery& query);

  private:
    friend class ScanIndex;
    struct Term {
        std::uint64_t bytes = 0;
        std::vector<std::uint16_t> pairs;  // distinct
    };
    std::vector<Term> terms_;
    bool all_ascii_ = true;
};

class ScanIndex {
  public:
    // One text (or output) of a row.
    struct Column {
        std::uint64_t bytes = 0;  // a bit per class of byte of the lowered text
        std::uint32_t at = 0;     // its pair set's first word; for a label, the status's place
        std::uint16_t words = 0;  // words of the pair set, a power of two (0: no pairs)
        std::uint8_t flags = 0;   // kPresent, kAscii, kLabel
    };
    struct Row {
        std::int64_t id = 0;
        std::array<Column, 2> columns;  // text, output
    };

    static constexpr std::uint8_t kPresent = 1;  // not empty and not blank
    static constexpr std::uint8_t kAscii = 2;    // the text is all ASCII
    static constexpr std::uint8_t kLabel =
        4;  // an "end" row's text that is its status: matched by its label

    class Builder {
      public:
        Builder();
        // Adds a row after the ones added so far (rows come newest first),
        // with the values the scan reads: text, output (either may be null),
        // kind and status.
        void add(std::int64_t id, std::optional<std::string_view> text,
                 std::optional<std::string_view> output, std::string_view kind,
                 std::optional<std::string_view> status);
        ScanIndex finish(const ScanKey& key) &&;

      private:
        Column column(std::string_view value);
        std::vector<Row> rows_;
        std::vector<std::uint64_t> pair_words_;
        std::vector<std::string> statuses_;
        std::vector<std::uint64_t> scratch_;  // the pair set of the current text, cleared after it
    };

    // A feed scanned over every row at `key` without building the sets.
    static ScanIndex mark(const ScanKey& key);

    const ScanKey& key() const noexcept { return key_; }
    // Whether the sets were built (else it is a mark).
    bool built() const noexcept { return built_; }
    const std::vector<Row>& rows() const noexcept { return rows_; }
    // The status of a label column.
    const std::string& status(const Column& column) const { return statuses_[column.at]; }

    // Whether the column's text could score above `best` for the terms; a
    // present column without a label only.
    bool may_beat(const Column& column, const ScanTerms& terms,
                  std::optional<std::int32_t> best) const noexcept;

    // Bytes held, for the memory figures.
    std::size_t memory_bytes() const noexcept;

  private:
    ScanIndex(ScanKey key, bool built, std::vector<Row> rows, std::vector<std::uint64_t> pair_words,
              std::vector<std::string> statuses);
    bool has_pair(const Column& column, std::uint16_t pair) const noexcept;

    ScanKey key_;
    bool built_ = false;
    std::vector<Row> rows_;
    std::vector<std::uint64_t> pair_words_;
    std::vector<std::string> statuses_;
};

}  // namespace brelk::sessions::feed_db
