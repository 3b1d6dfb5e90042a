#pragma once

// Line totals over file changes: how many changes have known counts, and the sums of their
// added and removed lines. Changes whose counts are unavailable are skipped.
//
//     DiffLineTotals::From(row.changes)   // {2, 31, 4}

#include <QObject>
#include <cstdint>
#include <span>

#include "brelk/tov_contracts/feed_row.hpp"

namespace brelk::desktop {

struct DiffLineTotals {
    Q_GADGET
    // Plain stores; a view reads a copy, so a write changes only that copy. The markup's
    // numbers are 32-bit integers.
    Q_PROPERTY(int added READ added WRITE setAdded FINAL)
    Q_PROPERTY(int removed READ removed WRITE setRemoved FINAL)
    Q_PROPERTY(int countedFiles MEMBER CountedFiles FINAL)

  public:
    std::int32_t CountedFiles = 0;
    std::int64_t Added = 0;
    std::int64_t Removed = 0;

    static DiffLineTotals From(std::span<const tov::FileChange> changes) {
        DiffLineTotals totals;
        for (const tov::FileChange& change : changes) {
            if (change.counts_unavailable) continue;
            ++totals.CountedFiles;
            totals.Added += change.added;
            totals.Removed += change.removed;
        }
        return totals;
    }

    int added() const noexcept { return int(Added); }
    void setAdded(int added) noexcept { Added = added; }
    int removed() const noexcept { return int(Removed); }
    void setRemoved(int removed) noexcept { Removed = removed; }

    friend bool operator==(const DiffLineTotals&, const DiffLineTotals&) = default;
};

}  // namespace brelk::desktop
