#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

namespace quillfen {

// A coroutine running beside its owner on the same event loop, which the owner can cancel and
// then wait for until it has really ended (so two of them never overlap).
class CancellableTask : public std::enable_shared_from_this<CancellableTask> {
public:
    // Starts `body`; what it throws is dropped, so the body reports its own errors.
    static std::shared_ptr<CancellableTask> spawn(const boost::asio::any_io_executor& executor,
                                                  boost::asio::awaitable<void> body);

    bool finished() const { return finished_; }

    // Cancels the body where it waits and returns once it has ended. On the task's loop only.
    boost::asio::awaitable<void> cancel_and_wait();

private:
    explicit CancellableTask(const boost::asio::any_io_executor& executor);

    boost::asio::cancellation_signal cancel_;
    boost::asio::steady_timer finished_signal_;  // cancelled when the body has ended
    bool finished_ = false;
};

}  // namespace quillfen
