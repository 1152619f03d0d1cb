/*
 * Keeps one hiredis connection to Redis on an Asio executor and lets coroutines await replies over
 * it. Events turns hiredis's wishes for readiness into waits on the socket, and on_reply() copies
 * an answer into the caller's Pending and wakes it. Send times queue up in in_flight_ in the order
 * of the commands, so its front shows when the server has fallen silent. A lost connection leaves
 * context_ null and starts a retry timer whose waits grow. No lock guards this state, so calls and
 * handlers must not run at the same time.
 */
#include "network/relay_cluster/redis_client.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>

namespace quillfen {

namespace asio = boost::asio;

std::optional<RedisAddress> parse_redis_url(const std::string& url) {
    constexpr std::string_view scheme = "redis://";
    if (!url.starts_with(scheme)) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(scheme.size());
    RedisAddress address;
    // The last '@' ends the password, and this split comes before the one at '/', so a password
    // may hold both: ":a@b@db" gives the password "a@b" and leaves "db".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view user_info = rest.substr(0, at);
        // redis://:PASSWORD@host names no user.
        if (!user_info.starts_with(':') || user_info.size() < 2) return std::nullopt;
        address.password = std::string(user_info.substr(1));
        rest = rest.substr(at + 1);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        // A database number is all that may follow, and only database 0 is used.
        if (rest.substr(slash) != "/" && rest.substr(slash) != "/0") return std::nullopt;
        rest = rest.substr(0, slash);
    }
    std::string_view host = rest;
    // A colon inside brackets belongs to an IPv6 address. In "[::1]:6380" the last colon follows
    // the ']' and starts the port; in "[::1]" it comes before it, so there is no port; "db:6380"
    // has no brackets and splits in the second branch.
    if (const auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(']') < colon) {
        host = rest.substr(0, colon);
    } else if (colon != std::string_view::npos && rest.find('[') == std::string_view::npos) {
        host = rest.substr(0, colon);
    }
    // The host is shorter only if a colon was found. An empty port, as in "db:", and trailing
    // characters, as in "80x", are refused; with no colon the address keeps its default port.
    if (host.size() < rest.size()) {
        const std::string_view port = rest.substr(host.size() + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
        address.port = static_cast<std::uint16_t>(value);
    }
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/?#@ []") != std::string_view::npos) return std::nullopt;
    address.host = std::string(host);
    return address;
}

namespace {

// Copies the whole reply, nested arrays included, because hiredis frees its own once the callback
// returns. A nil reply takes the default branch and leaves the result as constructed.
RedisReply convert(const redisReply& reply) {
    RedisReply result;
    switch (reply.type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            result.kind = RedisReply::Kind::text;
            result.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_ERROR:
            result.kind = RedisReply::Kind::error;
            result.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_INTEGER:
            result.kind = RedisReply::Kind::integer;
            result.integer = reply.integer;
            break;
        case REDIS_REPLY_ARRAY:
            result.kind = RedisReply::Kind::array;
            result.elements.reserve(reply.elements);
            for (std::size_t i = 0; i < reply.elements; ++i) result.elements.push_back(convert(*reply.element[i]));
            break;
        default:
            break;
    }
    return result;
}

}  // namespace

// hiredis asks for read and write readiness through these hooks; Asio waits for it on the
// descriptor, which hiredis owns and closes: it is released, never closed, here.
struct RedisClient::Events : std::enable_shared_from_this<Events> {
    Events(const asio::any_io_executor& executor, redisAsyncContext* owner)
        : descriptor(executor, owner->c.fd), context(owner) {}

    // An Asio wait reports readiness once, so the handler arms itself again for as long as hiredis
    // wants it. `waiting` allows one wait for each direction at a time. The references point into
    // this object, which the captured `self` keeps alive.
    void arm(asio::posix::descriptor_base::wait_type type, bool& wanted, bool& waiting) {
        if (!context || !wanted || waiting) return;
        waiting = true;
        descriptor.async_wait(type, [self = shared_from_this(), type, &wanted, &waiting](boost::system::error_code ec) {
            waiting = false;
            if (ec || !self->context || !wanted) return;
            if (type == asio::posix::descriptor_base::wait_read) {
                redisAsyncHandleRead(self->context);
            } else {
                redisAsyncHandleWrite(self->context);
            }
            self->arm(type, wanted, waiting);  // a no-op once hiredis has cleaned up
        });
    }
    void arm_read() { arm(asio::posix::descriptor_base::wait_read, want_read, waiting_read); }
    void arm_write() { arm(asio::posix::descriptor_base::wait_write, want_write, waiting_write); }

    static Events& of(void* data) { return *static_cast<std::shared_ptr<Events>*>(data)->get(); }
    static void add_read(void* data) { of(data).want_read = true, of(data).arm_read(); }
    // The wait under way is not cancelled; its handler sees the cleared flag and returns without
    // calling hiredis.
    static void del_read(void* data) { of(data).want_read = false; }
    static void add_write(void* data) { of(data).want_write = true, of(data).arm_write(); }
    static void del_write(void* data) { of(data).want_write = false; }
    static void cleanup(void* data) {
        auto* holder = static_cast<std::shared_ptr<Events>*>(data);
        Events& events = **holder;
        // Handlers of the cancelled waits run later and check this pointer, so it must be null
        // before hiredis frees the context.
        events.context = nullptr;
        boost::system::error_code ignored;
        events.descriptor.cancel(ignored);
        events.descriptor.release();
        delete holder;  // waits under way keep the object until they have returned
    }

    asio::posix::stream_descriptor descriptor;
    redisAsyncContext* context;  // null once hiredis has let go
    bool want_read = false, want_write = false;
    bool waiting_read = false, waiting_write = false;
};

// One command's caller, woken by its reply (or by the connection's loss).
struct RedisClient::Pending {
    // The timer never runs out by itself: cancelling it is the signal that wakes the caller.
    explicit Pending(const asio::any_io_executor& executor) : done(executor, std::chrono::steady_clock::time_point::max()) {}
    asio::steady_timer done;
    std::optional<RedisReply> reply;
};

RedisClient::RedisClient(asio::any_io_executor executor, RedisAddress address, Timing timing)
    : executor_(std::move(executor)),
      address_(std::move(address)),
      timing_(timing),
      retry_wait_(timing.first_retry),
      retry_timer_(executor_),
      reply_timer_(executor_) {}

RedisClient::RedisClient(asio::any_io_executor executor, RedisAddress address)
    : RedisClient(std::move(executor), std::move(address), Timing{}) {}

RedisClient::~RedisClient() { stop(); }

void RedisClient::start(std::function<void()> on_connected) {
    on_connected_ = std::move(on_connected);
    stopped_ = false;
    connect();
    watch_replies();
}

void RedisClient::stop() {
    // Must come before the context is freed: freeing a connected one calls on_disconnect(), whose
    // schedule_retry() would otherwise start a new attempt. Callers still waiting are woken with
    // no reply.
    stopped_ = true;
    *alive_ = false;
    retry_timer_.cancel();
    reply_timer_.cancel();
    if (redisAsyncContext* context = std::exchange(context_, nullptr)) redisAsyncFree(context);
    connected_ = false;
}

// Does nothing while a context exists, so whoever loses one must clear context_ before a retry can
// succeed. `warned_` keeps repeated failures down to one log line until a connection is made.
void RedisClient::connect() {
    if (stopped_ || context_) return;
    redisAsyncContext* context = redisAsyncConnect(address_.host.c_str(), address_.port);
    if (!context) {
        schedule_retry();
        return;
    }
    if (context->err) {
        if (!warned_) log_.warning(std::string("Cannot reach Redis: ") + context->errstr);
        warned_ = true;
        redisAsyncFree(context);
        schedule_retry();
        return;
    }
    context->data = this;
    // hiredis carries only a raw pointer, so the shared_ptr itself lives on the heap; cleanup()
    // deletes it.
    context->ev.data = new std::shared_ptr<Events>(std::make_shared<Events>(executor_, context));
    context->ev.addRead = &Events::add_read;
    context->ev.delRead = &Events::del_read;
    context->ev.addWrite = &Events::add_write;
    context->ev.delWrite = &Events::del_write;
    context->ev.cleanup = &Events::cleanup;
    redisAsyncSetConnectCallback(context, &RedisClient::on_connect);
    redisAsyncSetDisconnectCallback(context, &RedisClient::on_disconnect);
    context_ = context;
    if (!address_.password.empty()) {
        // Before any other command, which Redis would refuse until it has passed.
        const char* arguments[] = {"AUTH", address_.password.c_str()};
        const std::size_t lengths[] = {4, address_.password.size()};
        redisAsyncCommandArgv(context, &RedisClient::on_reply, nullptr, 2, arguments, lengths);
        // Every command sent needs its entry, since on_reply() removes one each time. This one's
        // clock starts before the connection is made, so the reply timeout covers connecting as
        // well.
        in_flight_.push_back(std::chrono::steady_clock::now());
    }
    // hiredis finishes connecting on the first write readiness.
    context->ev.addWrite(context->ev.data);
}

void RedisClient::on_connect(const redisAsyncContext* context, int status) {
    auto& self = *static_cast<RedisClient*>(context->data);
    if (status != REDIS_OK) {
        // hiredis frees the context after this returns.
        if (!self.warned_) self.log_.warning(std::string("Cannot reach Redis: ") + context->errstr);
        self.warned_ = true;
        self.context_ = nullptr;
        self.in_flight_.clear();
        self.schedule_retry();
        return;
    }
    self.connected_ = true;
    self.retry_wait_ = self.timing_.first_retry;
    self.log_.info("Connected to Redis at " + self.address_.host + ":" + std::to_string(self.address_.port));
    self.warned_ = false;
    if (self.on_connected_) {
        // Posted so that the callback runs after hiredis has returned; by then the connection may
        // be gone or the client stopped, hence both checks.
        asio::post(self.executor_, [alive = self.alive_, &self] {
            if (*alive && self.connected_) self.on_connected_();
        });
    }
}

void RedisClient::on_disconnect(const redisAsyncContext* context, int) {
    auto& self = *static_cast<RedisClient*>(context->data);
    if (self.connected_ && !self.stopped_) self.log_.warning("Lost the connection to Redis");
    self.connected_ = false;
    self.context_ = nullptr;
    self.in_flight_.clear();
    self.schedule_retry();
}

void RedisClient::on_reply(redisAsyncContext* context, void* reply, void* privdata) {
    auto& self = *static_cast<RedisClient*>(context->data);
    // May already be empty: when connecting fails, on_connect() clears the queue, and hiredis then
    // calls back for the unanswered AUTH with a null reply.
    if (!self.in_flight_.empty()) self.in_flight_.pop_front();
    if (!privdata) {
        // The AUTH sent on connecting: a refusal leaves the connection useless.
        const auto* answer = static_cast<redisReply*>(reply);
        if (answer && answer->type == REDIS_REPLY_ERROR) {
            self.log_.error("Redis refused the password: " + std::string(answer->str, answer->len));
            // Posted so that the context is not freed from within its own callback.
            asio::post(self.executor_, [alive = self.alive_, &self] {
                if (*alive) self.drop_connection(nullptr);
            });
        }
        return;
    }
    // Takes back the holder that command() allocated, so it is deleted on return. A null reply
    // means the connection went away, and the caller gets an empty result.
    auto pending = std::unique_ptr<std::shared_ptr<Pending>>(static_cast<std::shared_ptr<Pending>*>(privdata));
    if (reply) (*pending)->reply = convert(*static_cast<redisReply*>(reply));
    (*pending)->done.cancel();
}

void RedisClient::drop_connection(const char* why) {
    redisAsyncContext* context = std::exchange(context_, nullptr);
    if (!context) return;
    if (why) log_.warning(std::string("Dropping the connection to Redis: ") + why);
    // Cleared before freeing, so that on_disconnect() does not log the same loss a second time.
    connected_ = false;
    redisAsyncFree(context);  // wakes every caller still waiting, with no reply
    in_flight_.clear();
    schedule_retry();
}

void RedisClient::schedule_retry() {
    if (stopped_) return;
    retry_timer_.expires_after(retry_wait_);
    // Doubles up to the limit: with a first wait of 1 s and a longest of 5 s, failed attempts are
    // followed by waits of 1, 2, 4, 5 and 5 s. on_connect() sets it back. Setting the timer anew
    // cancels an earlier wait, so one retry at most is pending.
    retry_wait_ = std::min(retry_wait_ * 2, timing_.longest_retry);
    retry_timer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (!ec && *alive) connect();
    });
}

// Redis answers in order, so the oldest command in flight tells whether it still answers.
void RedisClient::watch_replies() {
    // Checking four times per timeout bounds the delay: with a timeout of 2000 ms it looks every
    // 500 ms, so a silent server is dropped roughly 2 to 2.5 s after the oldest unanswered
    // command.
    reply_timer_.expires_after(std::max(timing_.reply_timeout / 4, std::chrono::milliseconds(10)));
    reply_timer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (ec || !*alive) return;
        if (!in_flight_.empty() && std::chrono::steady_clock::now() - in_flight_.front() > timing_.reply_timeout) {
            drop_connection("no reply in time");
        }
        watch_replies();
    });
}

// Nothing is queued while disconnected: the result is empty at once. It is also empty when the
// connection is lost before the reply, so an empty result does not tell whether Redis ran the
// command.
asio::awaitable<std::optional<RedisReply>> RedisClient::command(std::vector<std::string> arguments) {
    if (!connected_ || !context_) co_return std::nullopt;
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const auto& argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    auto pending = std::make_shared<Pending>(executor_);
    // hiredis holds this second reference until on_reply() takes it; if the command is not
    // accepted there is no callback, and it is deleted here.
    auto* holder = new std::shared_ptr<Pending>(pending);
    if (redisAsyncCommandArgv(context_, &RedisClient::on_reply, holder, static_cast<int>(pointers.size()),
                              pointers.data(), lengths.data()) != REDIS_OK) {
        delete holder;
        co_return std::nullopt;
    }
    in_flight_.push_back(std::chrono::steady_clock::now());
    boost::system::error_code ignored;
    // There must be no suspension between sending and this wait: cancelling a timer nobody waits
    // on wakes no one, and the caller would then sleep for good.
    co_await pending->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return std::move(pending->reply);
}

}  // namespace quillfen
