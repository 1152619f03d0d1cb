#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace quillfen {

// Event loops of their own, each driven by a thread of its own, for a server that spreads its
// connections over more than the caller's loop. A loop keeps running while idle until
// release(); then it ends once it has run out of work.
class LoopThreads {
public:
    explicit LoopThreads(std::size_t count);
    ~LoopThreads();
    LoopThreads(const LoopThreads&) = delete;
    LoopThreads& operator=(const LoopThreads&) = delete;

    std::size_t size() const { return loops_.size(); }
    boost::asio::io_context& loop(std::size_t index) { return *loops_[index]; }

    void start();
    void release();
    // Stops every loop where it is and waits for its thread; idempotent.
    void stop_and_join();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::unique_ptr<boost::asio::io_context>> loops_;
    std::vector<WorkGuard> idle_guards_;
    std::vector<std::thread> threads_;
};

}  // namespace quillfen
