#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace quillfen {

// Calls `tick` every `interval` until it returns false or its owner cancels `timer`.
template <class Tick>
boost::asio::awaitable<void> run_every(boost::asio::steady_timer& timer, std::chrono::steady_clock::duration interval,
                                       Tick tick) {
    for (;;) {
        timer.expires_after(interval);
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec || !tick()) co_return;
    }
}

}  // namespace quillfen
