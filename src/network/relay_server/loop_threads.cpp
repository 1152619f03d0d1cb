/*
 * Runs a fixed set of event loops on one thread each, from start until stop_and_join, which the
 * destructor also calls because a std::thread destroyed while joinable ends the program.
 */
#include "network/relay_server/loop_threads.hpp"

#include "base/log.hpp"

#include <exception>
#include <string>

namespace quillfen {

LoopThreads::LoopThreads(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The hint 1 tells Asio that a single thread will run this loop.
        loops_.push_back(std::make_unique<boost::asio::io_context>(1));
        idle_guards_.push_back(boost::asio::make_work_guard(*loops_.back()));
    }
}

LoopThreads::~LoopThreads() { stop_and_join(); }

void LoopThreads::start() {
    for (auto& loop : loops_) {
        threads_.emplace_back([&io = *loop] {
            try {
                io.run();
            } catch (const std::exception& e) {
                // A handler that throws would otherwise end the program from a thread.
                Logger("RelayServer").error(std::string("Event loop failed: ") + e.what());
            }
        });
    }
}

void LoopThreads::release() {
    for (auto& guard : idle_guards_) guard.reset();
}

// Must not be called from a loop's own thread, since a thread cannot join itself.
void LoopThreads::stop_and_join() {
    release();
    for (auto& loop : loops_) loop->stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace quillfen
