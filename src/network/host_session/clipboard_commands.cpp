// Clipboard text between host and viewer: the viewer's CLIPBOARD_SYNC onto the host's clipboard,
// and, while a viewer is paired, what other programs copy on the host back to the viewer.
#include "network/host_session/host_session.hpp"

#include "core/clipboard/clipboard_manager.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillfen {

namespace asio = boost::asio;

namespace {

// Longer host clipboard texts are not sent to the viewer.
constexpr std::size_t kMaxClipboardSyncBytes = 1024 * 1024;
// The setting may change in the control page during a pairing; the watch follows it this soon.
constexpr auto kClipboardGateRecheck = std::chrono::seconds(1);

}  // namespace

void HostSession::on_clipboard_sync(const Json& data) {
    if (!gate_is_on("allow_clipboard")) return;
    const std::string text = as_text(member_or(data, "text", ""));
    if (text.empty()) return;
    // Remembered first: the watch may report this text back as soon as it is on the clipboard.
    clipboard_last_text_ = text;
    clipboard_.set_text(text);
}

void HostSession::start_clipboard_sharing(const asio::any_io_executor& executor) {
    clipboard_last_text_.clear();
    clipboard_gate_task_ = CancellableTask::spawn(executor, follow_clipboard_gate());
}

asio::awaitable<void> HostSession::stop_clipboard_sharing() {
    if (const auto task = std::move(clipboard_gate_task_)) co_await task->cancel_and_wait();
    clipboard_watch_.reset();
}

asio::awaitable<void> HostSession::follow_clipboard_gate() {
    asio::steady_timer recheck(co_await asio::this_coro::executor);
    while (is_paired_ && is_running_) {
        update_clipboard_watch();
        recheck.expires_after(kClipboardGateRecheck);
        boost::system::error_code ignored;
        co_await recheck.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
    }
}

void HostSession::update_clipboard_watch() {
    if (!is_paired_ || !gate_is_on("allow_clipboard")) {
        clipboard_watch_.reset();
        return;
    }
    if (clipboard_watch_) return;
    const std::uint64_t number = ++clipboard_watch_number_;
    // The report comes on the watch's own thread; the engine's loop takes it from there. A watch
    // is always destroyed (and its thread joined) before the session goes, so `this` holds.
    clipboard_watch_ = clipboard_.watch(kMaxClipboardSyncBytes, [this, number](std::string text) {
        post_to_loop([this, number, text = std::move(text)]() mutable { on_host_clipboard_text(number, std::move(text)); });
    });
}

void HostSession::on_host_clipboard_text(std::uint64_t watch_number, std::string text) {
    // A report that was on its way when its watch ended belongs to a pairing or setting gone by.
    if (!clipboard_watch_ || watch_number != clipboard_watch_number_) return;
    if (!is_paired_ || !gate_is_on("allow_clipboard")) {
        clipboard_watch_.reset();
        return;
    }
    if (text.empty() || text.size() > kMaxClipboardSyncBytes || text == clipboard_last_text_) return;
    clipboard_last_text_ = text;
    post_send(MessageType::CLIPBOARD_SYNC, {{"text", std::move(text)}});
}

}  // namespace quillfen
