/*
 * Remembers which key owns a Partner ID, including for a limited time after its host has left.
 * permits reads the table, hold enters or renews a binding, and release starts the countdown that
 * expire ends. A departed binding also sits in two lists, one of all departures and one for its
 * address, and stores its position in both. Only stop_departure takes it out of them, which keeps
 * lists and flag in step.
 */
#include "network/relay_server/id_bindings.hpp"

namespace quillfen {

IdBindings::IdBindings(Clock::duration keep_after_leaving, std::size_t max_departed,
                       std::size_t max_departed_per_address)
    : keep_after_leaving_(keep_after_leaving),
      max_departed_(max_departed),
      max_departed_per_address_(max_departed_per_address) {}

bool IdBindings::permits(const std::string& partner_id, const std::string& key, Clock::time_point now) {
    expire(now);
    const auto it = bindings_.find(partner_id);
    return it == bindings_.end() || it->second.key == key;
}

void IdBindings::hold(const std::string& partner_id, const std::string& key, const std::string& address,
                      Clock::time_point now) {
    expire(now);
    if (key.empty()) return;
    Binding& binding = bindings_[partner_id];
    // Must come before the address changes, because the old address finds the per-address list
    // that holds this ID.
    stop_departure(binding);
    binding.key = key;
    binding.address = address;
}

void IdBindings::release(const std::string& partner_id, Clock::time_point now) {
    expire(now);
    const auto it = bindings_.find(partner_id);
    if (it == bindings_.end() || it->second.departed) return;
    Binding& binding = it->second;
    auto& by_address = departed_by_address_[binding.address];
    binding.departed = true;
    binding.expires = now + keep_after_leaving_;
    binding.departed_pos = departed_.insert(departed_.end(), partner_id);
    binding.address_departed_pos = by_address.insert(by_address.end(), partner_id);
    // The new departure is already listed, so a list over its limit is over by one and dropping
    // the oldest restores it.
    if (by_address.size() > max_departed_per_address_) forget(bindings_.find(by_address.front()));
    if (departed_.size() > max_departed_) forget(bindings_.find(departed_.front()));
}

void IdBindings::stop_departure(Binding& binding) {
    if (!binding.departed) return;
    binding.departed = false;
    departed_.erase(binding.departed_pos);
    const auto list = departed_by_address_.find(binding.address);
    list->second.erase(binding.address_departed_pos);
    if (list->second.empty()) departed_by_address_.erase(list);
}

void IdBindings::forget(std::unordered_map<std::string, Binding>::iterator it) {
    stop_departure(it->second);
    bindings_.erase(it);
}

void IdBindings::expire(Clock::time_point now) {
    while (!departed_.empty()) {
        const auto it = bindings_.find(departed_.front());
        // A binding whose expiry equals now is dropped too.
        if (it->second.expires > now) break;
        forget(it);
    }
}

}  // namespace quillfen
