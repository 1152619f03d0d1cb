/*
 * Keeps a bounded list of chat messages by dropping the oldest ones and returns it as numbered
 * JSON.
 */
#include "network/host_session/chat_history.hpp"

#include <chrono>

namespace quillfen {

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool ChatHistory::append(Json message) {
    const std::size_t bytes = message.dump().size();
    if (bytes > MAX_BYTES) return false;
    // With 1000 small messages numbered 1 to 1000, the next append drops number 1 and the list
    // runs from 2 to 1001.
    while (!entries_.empty() && (entries_.size() >= MAX_MESSAGES || bytes_ + bytes > MAX_BYTES)) {
        bytes_ -= entries_.front().bytes;
        entries_.pop_front();
    }
    entries_.push_back({std::move(message), bytes, ++last_seq_});
    bytes_ += bytes;
    return true;
}

Json ChatHistory::to_json() const {
    Json history = Json::array();
    for (const Entry& entry : entries_) {
        Json numbered = entry.message;
        numbered["seq"] = entry.seq;
        history.push_back(std::move(numbered));
    }
    return history;
}

}  // namespace quillfen
