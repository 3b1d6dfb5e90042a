/*
 * Ties Ctrl+C to a fresh token; if the watcher fails to start, the caller still gets the token.
 */
#include "brelk/common/ctrl_c.hpp"

namespace brelk::common {

CtrlCCancel cancel_on_ctrl_c(const boost::asio::any_io_executor& executor) {
    CtrlCCancel out;
    auto watcher = platform::CtrlCWatcher::start(executor, [token = out.token] { token.cancel(); });
    if (watcher) out.watcher.emplace(std::move(*watcher));
    return out;
}

}  // namespace brelk::common
