#pragma once

#include "core/json.hpp"

#include <cstddef>
#include <deque>

namespace quillfen {

// A chat message's timestamp: seconds since the epoch, fractional.
double seconds_since_epoch();

// The chat messages of both directions, oldest first. A viewer can send messages without end,
// so the history keeps only the newest ones within a count and a size; a single message larger
// than the whole size budget is not kept. Not thread-safe: the session guards it.
class ChatHistory {
public:
    static constexpr std::size_t MAX_MESSAGES = 1000;
    static constexpr std::size_t MAX_BYTES = 4 * 1024 * 1024;

    // Returns false when the message alone is larger than MAX_BYTES and was not kept.
    bool append(Json message);
    Json to_json() const;

private:
    struct Entry {
        Json message;
        std::size_t bytes;
    };
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace quillfen
