/*
 * Wraps an Asio thread pool and joins it on destruction, which blocks until the submitted work is
 * done.
 */
#include "brelk/common/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

namespace brelk::common {

struct BlockingPool::Impl {
    // Zero is raised to 1, so posted work has a thread to run.
    explicit Impl(std::size_t threads) : pool(threads == 0 ? 1 : threads) {}
    boost::asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() { impl_->pool.join(); }

boost::asio::any_io_executor BlockingPool::executor() const { return impl_->pool.get_executor(); }

}  // namespace brelk::common
