#pragma once

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace quillfen {

// A chat message's timestamp: seconds since the epoch, fractional.
double seconds_since_epoch();

// The chat messages of both directions, oldest first. A viewer can send messages without end,
// so the history keeps only the newest ones within a count and a size; a single message larger
// than the whole size budget is not kept. Each kept message gets the next number of an
// ever-increasing count, so a reader can tell new messages from old ones once the history is
// full and stops growing. Not thread-safe: the session guards it.
class ChatHistory {
public:
    static constexpr std::size_t MAX_MESSAGES = 1000;
    static constexpr std::size_t MAX_BYTES = 4 * 1024 * 1024;

    // Returns false when the message alone is larger than MAX_BYTES and was not kept.
    bool append(Json message);
    // The kept messages, each with its number added as "seq" (1 for the first message ever kept).
    Json to_json() const;

private:
    struct Entry {
        Json message;
        std::size_t bytes;
        std::uint64_t seq;
    };
    std::deque<Entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t last_seq_ = 0;
};

}  // namespace quillfen
