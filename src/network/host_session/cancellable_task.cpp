/*
 * Starts a coroutine on an executor and lets another one on the same loop cancel it and wait for
 * its end. The completion handler sets a flag, then cancels a timer set to the farthest time
 * point, which wakes whoever waits on it.
 */
#include "network/host_session/cancellable_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillfen {

namespace asio = boost::asio;

CancellableTask::CancellableTask(const asio::any_io_executor& executor)
    : finished_signal_(executor, asio::steady_timer::time_point::max()) {}

std::shared_ptr<CancellableTask> CancellableTask::spawn(const asio::any_io_executor& executor,
                                                        asio::awaitable<void> body) {
    auto task = std::shared_ptr<CancellableTask>(new CancellableTask(executor));
    asio::co_spawn(executor, std::move(body),
                   asio::bind_cancellation_slot(task->cancel_.slot(), [task](const std::exception_ptr&) {
                       task->finished_ = true;
                       task->finished_signal_.cancel();
                   }));
    return task;
}

asio::awaitable<void> CancellableTask::cancel_and_wait() {
    auto self = shared_from_this();
    if (!finished_) cancel_.emit(asio::cancellation_type::terminal);
    // The flag decides, the timer only wakes: a body that has already ended is not waited for.
    while (!finished_) {
        boost::system::error_code ignored;
        co_await finished_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

}  // namespace quillfen
