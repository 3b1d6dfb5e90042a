#pragma once

// How long the host keeps the local history of inactive sessions: the record of
// retention.json in the data folder, which the desktop writes and the host reads.

#include <filesystem>

namespace brelk::tov {

struct SessionRetention {
    // Days to keep sessions; 0 keeps them for ever and switches the sweep off.
    int days = 0;

    static constexpr int kDefaultDays = 90;

    // 0, 7, 30, 90 and 365 are the choices the desktop offers.
    static bool allowed(int days);

    // Reads retention.json: a missing file gives 90 days; a file that cannot be
    // read or parsed, or that holds a value not allowed, gives 0.
    static SessionRetention load(const std::filesystem::path& file);

    friend bool operator==(const SessionRetention&, const SessionRetention&) = default;
};

}  // namespace brelk::tov
