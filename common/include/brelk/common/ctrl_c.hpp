#pragma once

// A cancellation token fired by the first Ctrl-C.
//
//     auto ctrl_c = common::cancel_on_ctrl_c(io.get_executor());
//     run_mode(ctrl_c.token);   // fires at the first Ctrl-C
//
// When registering for Ctrl-C fails the token simply never fires. Keep the
// returned object alive for as long as Ctrl-C should cancel.

#include <boost/asio/any_io_executor.hpp>
#include <optional>

#include "brelk/common/cancellation.hpp"
#include "brelk/platform/ctrl_c.hpp"

namespace brelk::common {

struct CtrlCCancel {
    CancellationToken token;
    std::optional<platform::CtrlCWatcher> watcher;  // empty when registering failed
};

CtrlCCancel cancel_on_ctrl_c(const boost::asio::any_io_executor& executor);

}  // namespace brelk::common
