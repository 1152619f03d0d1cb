#include "network/relay_cluster/redis_directory.hpp"

#include "network/relay_server/id_bindings.hpp"
#include "network/relay_server/login_throttle.hpp"

#include <openssl/sha.h>

#include <random>

namespace quillfen {

namespace asio = boost::asio;

namespace {

// ARGV: id, node, lifetime ms, binding ('' for none), keep ms.
constexpr const char* kClaim = R"lua(
local bound_key = 'k' .. ARGV[1]
local bound = redis.call('GET', bound_key)
if bound and bound ~= ARGV[4] then return {'owned'} end
local previous = redis.call('SET', 'h' .. ARGV[1], ARGV[2], 'PX', ARGV[3], 'GET')
if ARGV[4] ~= '' then redis.call('SET', bound_key, ARGV[4], 'PX', ARGV[5]) end
return {'ok', previous or ''}
)lua";

// ARGV: id, node, keep ms, the host's address, most departed per address, most departed in all.
// Only the holding node's departure counts: after a takeover the binding is the new host's. The
// oldest departure of an address, or of the whole cluster, makes room only if its host has not
// come back since.
constexpr const char* kRelease = R"lua(
local entry = 'h' .. ARGV[1]
if redis.call('GET', entry) ~= ARGV[2] then return 0 end
redis.call('DEL', entry)
local bound_key = 'k' .. ARGV[1]
local bound = redis.call('GET', bound_key)
if not bound then return 1 end
local keep = tonumber(ARGV[3])
redis.call('PEXPIRE', bound_key, keep)
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local function depart(departed, most)
  redis.call('ZADD', departed, now, ARGV[1])
  redis.call('ZREMRANGEBYSCORE', departed, '-inf', now - keep)
  while redis.call('ZCARD', departed) > most do
    local oldest = redis.call('ZPOPMIN', departed)
    if redis.call('EXISTS', 'h' .. oldest[1]) == 0 then redis.call('DEL', 'k' .. oldest[1]) end
  end
  redis.call('PEXPIRE', departed, keep)
end
depart('d' .. ARGV[4], tonumber(ARGV[5]))
depart('D', tonumber(ARGV[6]))
return 1
)lua";

// ARGV: id, address, window ms, most lookups, a random tag that keeps each lookup distinct.
constexpr const char* kFind = R"lua(
local lookups = 'l' .. ARGV[2]
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local window = tonumber(ARGV[3])
redis.call('ZREMRANGEBYSCORE', lookups, '-inf', now - window)
if redis.call('ZCARD', lookups) >= tonumber(ARGV[4]) then return {'blocked'} end
local node = redis.call('GET', 'h' .. ARGV[1])
if node then return {'at', node} end
redis.call('ZADD', lookups, now, ARGV[5])
redis.call('PEXPIRE', lookups, window)
return {'absent'}
)lua";

// ARGV: node, lifetime ms, keep ms, then pairs of id and binding ('' for none).
constexpr const char* kRenew = R"lua(
local lost = {}
for i = 4, #ARGV, 2 do
  local entry = 'h' .. ARGV[i]
  local node = redis.call('GET', entry)
  if node == false or node == ARGV[1] then
    redis.call('SET', entry, ARGV[1], 'PX', ARGV[2])
    if ARGV[i + 1] ~= '' then redis.call('SET', 'k' .. ARGV[i], ARGV[i + 1], 'PX', ARGV[3]) end
  else
    lost[#lost + 1] = ARGV[i]
  end
end
return lost
)lua";

// Renewals go in scripts of this many IDs: each blocks Redis for about a millisecond.
constexpr std::size_t kRenewBatch = 500;

std::string millis(std::chrono::milliseconds duration) { return std::to_string(duration.count()); }

// What an ID is bound to in Redis: enough of the key's SHA-256 that no other key matches it.
std::string binding_of(const std::string& key) {
    if (key.empty()) return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

bool is_text(const std::optional<RedisReply>& reply, std::size_t index, std::string_view expected) {
    return reply && reply->kind == RedisReply::Kind::array && reply->elements.size() > index &&
           reply->elements[index].kind == RedisReply::Kind::text && reply->elements[index].text == expected;
}

}  // namespace

RedisDirectory::Rules RedisDirectory::Rules::of_a_relay(std::chrono::milliseconds keep_bindings) {
    Rules rules;
    rules.keep_bindings = keep_bindings;
    rules.max_departed_per_address = IdBindings::DEFAULT_MAX_DEPARTED_PER_ADDRESS;
    rules.max_departed = IdBindings::DEFAULT_MAX_DEPARTED;
    rules.lookup_window = LoginThrottle::WINDOW;
    rules.max_lookups = LoginThrottle::MAX_UNKNOWN_ID_LOOKUPS_PER_ADDRESS;
    return rules;
}

RedisDirectory::RedisDirectory(asio::any_io_executor executor, RedisAddress address, Rules rules,
                               RedisClient::Timing timing)
    : redis_(std::move(executor), std::move(address), timing), rules_(rules) {}

void RedisDirectory::start(std::function<void()> on_reconnected) { redis_.start(std::move(on_reconnected)); }

void RedisDirectory::stop() { redis_.stop(); }

asio::awaitable<std::optional<RedisReply>> RedisDirectory::run(const std::string& script,
                                                                 std::vector<std::string> arguments) {
    // Scripts are a few hundred bytes; EVAL keeps a restarted Redis working without a reload step.
    const std::string eval[] = {"EVAL", script, "0"};
    arguments.insert(arguments.begin(), std::begin(eval), std::end(eval));
    auto reply = co_await redis_.command(std::move(arguments));
    if (reply && reply->kind == RedisReply::Kind::error) co_return std::nullopt;
    co_return reply;
}

asio::awaitable<std::optional<ClusterDirectory::Claim>> RedisDirectory::claim(const Held& held, const std::string& node) {
    // Arguments built apart: GCC 12 miscompiles braced initializers inside co_await expressions.
    std::vector<std::string> arguments = {held.partner_id, node, millis(rules_.entry_lifetime), binding_of(held.key),
                                          millis(rules_.keep_bindings)};
    const auto reply = co_await run(kClaim, std::move(arguments));
    Claim claim;
    if (is_text(reply, 0, "owned")) {
        claim.owned_by_another_key = true;
    } else if (is_text(reply, 0, "ok") && reply->elements.size() >= 2) {
        claim.previous_node = reply->elements[1].text;
    } else {
        co_return std::nullopt;
    }
    co_return claim;
}

asio::awaitable<bool> RedisDirectory::release(const std::string& partner_id, const std::string& node,
                                              const std::string& address) {
    std::vector<std::string> arguments = {partner_id, node, millis(rules_.keep_bindings), address,
                                          std::to_string(rules_.max_departed_per_address),
                                          std::to_string(rules_.max_departed)};
    const auto reply = co_await run(kRelease, std::move(arguments));
    co_return reply.has_value();
}

asio::awaitable<std::optional<ClusterDirectory::Lookup>> RedisDirectory::find(const std::string& partner_id,
                                                                              const std::string& address) {
    static thread_local std::mt19937_64 tags{std::random_device{}()};
    std::vector<std::string> arguments = {partner_id, address, millis(rules_.lookup_window),
                                          std::to_string(rules_.max_lookups), std::to_string(tags())};
    const auto reply = co_await run(kFind, std::move(arguments));
    Lookup lookup;
    if (is_text(reply, 0, "blocked")) {
        lookup.blocked = true;
    } else if (is_text(reply, 0, "at") && reply->elements.size() >= 2) {
        lookup.node = reply->elements[1].text;
    } else if (!is_text(reply, 0, "absent")) {
        co_return std::nullopt;
    }
    co_return lookup;
}

asio::awaitable<std::optional<std::vector<std::string>>> RedisDirectory::renew(const std::vector<Held>& held,
                                                                               const std::string& node) {
    std::vector<std::string> lost;
    for (std::size_t start = 0; start < held.size(); start += kRenewBatch) {
        std::vector<std::string> arguments = {node, millis(rules_.entry_lifetime), millis(rules_.keep_bindings)};
        for (std::size_t i = start; i < std::min(held.size(), start + kRenewBatch); ++i) {
            arguments.push_back(held[i].partner_id);
            arguments.push_back(binding_of(held[i].key));
        }
        const auto reply = co_await run(kRenew, std::move(arguments));
        if (!reply || reply->kind != RedisReply::Kind::array) co_return std::nullopt;
        for (const auto& id : reply->elements) lost.push_back(id.text);
    }
    co_return lost;
}

}  // namespace quillfen
