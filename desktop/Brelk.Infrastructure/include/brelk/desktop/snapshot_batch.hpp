#pragma once

// Coalesces a burst of snapshots: the first snapshot after a delivery opens a
// fixed window (32 ms); later ones only replace the pending one; when the window
// ends the newest is delivered once, on the interface thread.
//
//     SnapshotBatch batch([&](tov::ProjectView v) { apply(v); }, post);
//     batch.Post(view);        // from any thread
//
// Destroying the batch drops a pending snapshot; a flush already posted then
// delivers nothing.

#include <chrono>
#include <functional>
#include <memory>

#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop {

// Runs a callable on the interface thread (queued, never inline).
using PostFunction = std::function<void(std::function<void()>)>;

class SnapshotBatch {
  public:
    static constexpr std::chrono::milliseconds kWindow{32};

    SnapshotBatch(std::function<void(tov::ProjectView)> deliver, PostFunction post,
                  std::chrono::milliseconds window = kWindow);
    ~SnapshotBatch();
    SnapshotBatch(const SnapshotBatch&) = delete;
    SnapshotBatch& operator=(const SnapshotBatch&) = delete;

    void Post(tov::ProjectView snapshot);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace brelk::desktop
