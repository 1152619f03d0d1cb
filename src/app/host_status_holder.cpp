/*
 * Keeps the latest status report under a lock and hands out copies.
 */
#include "app/host_status_holder.hpp"

namespace quillfen {

void HostStatusHolder::on_host_status_change(const std::string& status, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        report_ = {status, text};
    }
    // Logged after the lock is released, so readers never wait on it.
    log_.info("Host status: " + status + " - " + text);
}

HostStatusReport HostStatusHolder::current() const {
    std::lock_guard lock(mutex_);
    return report_;
}

}  // namespace quillfen
