#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace quillfen {

// Which host key each Partner ID belongs to. The first host that registers an ID with a key
// binds the ID to that key; from then on only a registration proving the same key may take the
// ID, while its host is online and for `keep_after_leaving` after it left. Keyless IDs are not
// bound: any registration may take them, as before keys existed.
//
// How long a binding outlives its host: long enough that an ID cannot be taken while its
// computer is switched off over a weekend or a week's holiday; short enough that a host whose
// key was lost (its settings copied to another account, where the sealed key cannot be read)
// gets its ID back within a week. The relay keeps nothing across restarts.
//
// Memory: bindings of online hosts are bounded by the hosts themselves. Of departed hosts at most
// `max_departed` are kept, and at most `max_departed_per_address` from one registering address,
// the oldest departure forgotten first: one address cannot flood out the bindings of others.
// Every call takes the current time explicitly; times must not go backwards between calls.
class IdBindings {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration DEFAULT_KEEP_AFTER_LEAVING = std::chrono::hours(24 * 7);
    static constexpr std::size_t DEFAULT_MAX_DEPARTED = 100'000;
    static constexpr std::size_t DEFAULT_MAX_DEPARTED_PER_ADDRESS = 1'000;

    explicit IdBindings(Clock::duration keep_after_leaving = DEFAULT_KEEP_AFTER_LEAVING,
                        std::size_t max_departed = DEFAULT_MAX_DEPARTED,
                        std::size_t max_departed_per_address = DEFAULT_MAX_DEPARTED_PER_ADDRESS);

    // True when a registration of `partner_id` proving `key` ("" for none) may take the ID.
    bool permits(const std::string& partner_id, const std::string& key, Clock::time_point now);

    // A registration with `key` from `address` now holds the ID (binds it when it was unbound).
    void hold(const std::string& partner_id, const std::string& key, const std::string& address,
              Clock::time_point now);

    // The ID's host left: its binding lives on for keep_after_leaving. Nothing for unbound IDs.
    void release(const std::string& partner_id, Clock::time_point now);

    std::size_t size() const { return bindings_.size(); }

private:
    struct Binding {
        std::string key;
        std::string address;
        bool departed = false;
        Clock::time_point expires{};
        std::list<std::string>::iterator departed_pos;          // in departed_
        std::list<std::string>::iterator address_departed_pos;  // in departed_by_address_[address]
    };

    void forget(std::unordered_map<std::string, Binding>::iterator it);
    void expire(Clock::time_point now);
    void stop_departure(Binding& binding);

    Clock::duration keep_after_leaving_;
    std::size_t max_departed_;
    std::size_t max_departed_per_address_;
    std::unordered_map<std::string, Binding> bindings_;
    // Departed IDs, oldest departure first: with one lifetime for all, also the first to expire.
    std::list<std::string> departed_;
    std::unordered_map<std::string, std::list<std::string>> departed_by_address_;
};

}  // namespace quillfen
