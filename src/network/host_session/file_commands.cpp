/*
 * Answers the viewer's requests to list, download and upload files, after checking the host's
 * permission for each. A download passes its checks in the request handler and then runs as a task
 * of its own, which reads and sends chunk after chunk, while uploads are written chunk by chunk as
 * they arrive. Failures are gathered as text and sent back as a failed transfer acknowledgement,
 * so a bad path or chunk does not end the session.
 */
#include "network/host_session/file_commands.hpp"

#include "core/config/app_config.hpp"
#include "network/host_session/error_text.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillfen {

namespace asio = boost::asio;

namespace {

// The pause after each download chunk, which leaves the connection room for the screen frames.
constexpr auto kChunkPause = std::chrono::milliseconds(5);

// The viewer's "chunk_idx": a whole number from 0 up.
std::uint64_t chunk_index(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A JSON number such as 3.0 is taken as 3, while 2.5 and -1.0 are refused. The bound lies
        // below 2^53, so a whole double under it is exact and the cast cannot overflow.
        if (number >= 0 && number < 9e15 && number == std::floor(number)) return static_cast<std::uint64_t>(number);
    }
    throw std::invalid_argument("Chunk index must be a whole number of 0 or more.");
}

Json transfer_ack(const Json& path, const char* direction) {
    return {{"path", path}, {"status", "completed"}, {"direction", direction}};
}

Json failed_transfer_ack(const Json& path, const char* direction, const std::string& error) {
    return {{"path", path}, {"status", "error"}, {"direction", direction}, {"error", error}};
}

void log_failed_download(const Logger& log, const std::string& error) {
    log.error("Error sending file chunks: " + error);
}

}  // namespace

FileCommands::FileCommands(AppConfig& config, RemoteFileManager& file_manager, const Permissions& permissions)
    : config_(config), file_manager_(file_manager), permissions_(permissions) {}

asio::awaitable<void> FileCommands::on_list_request(const LinkPtr& link, const Json& data) {
    const Json listing = allowed() ? file_manager_.list_directory(member_or(data, "path", ""))
                                   : Json{{"error", "File transfer disabled by host"}};
    co_await link->send(MessageType::FILE_LIST_RES, listing);
}

asio::awaitable<void> FileCommands::on_download_request(const LinkPtr& link, const Json& data) {
    if (!allowed()) co_return;
    const Json requested = member_or(data, "path", "");
    config_.log_audit("File download request: " + as_text(requested));
    std::string path;
    // Holds the reason until after the try block, because C++ does not allow co_await inside a
    // catch handler.
    std::string refusal;
    try {
        path = requested_path(requested);
    } catch (const InvalidPathError& e) {
        refusal = e.what();
    }
    // Ended downloads stay in the list until the next request. They go before the count, or they
    // would use up places: 16 tasks of which 3 have ended leave 13 running and room for a new one.
    std::erase_if(downloads_, [](const auto& task) { return task->finished(); });
    if (refusal.empty() && downloads_.size() >= MAX_RUNNING_DOWNLOADS) {
        refusal = "Too many downloads at once: " + std::to_string(MAX_RUNNING_DOWNLOADS) + " at most.";
    }
    if (!refusal.empty()) {
        log_failed_download(log_, refusal);
        co_await report_failed_download(link, requested, refusal);
        co_return;
    }
    // The task outlives this request, so send_file() takes its link, requested path and checked
    // path by value rather than by reference.
    downloads_.push_back(
        CancellableTask::spawn(co_await asio::this_coro::executor, send_file(link, requested, std::move(path))));
}

// One download: each chunk is sent whole, between the frames and answers on the same connection.
asio::awaitable<void> FileCommands::send_file(LinkPtr link, Json requested, std::string path) {
    std::string failure;
    try {
        FileChunkReader reader = file_manager_.read_file_chunks(path);
        asio::steady_timer pause(co_await asio::this_coro::executor);
        while (std::optional<ChunkRecord> chunk = reader.next()) {
            const Json header = {{"path", requested},
                                 {"chunk_idx", chunk->index},
                                 {"total_chunks", chunk->total},
                                 {"file_size", chunk->size},
                                 {"is_last", chunk->index + 1 == chunk->total}};
            // A send that returns false becomes an exception, so a lost connection ends the
            // download by the same route as a read error.
            if (!co_await link->send(MessageType::FILE_CHUNK, header, chunk->bytes)) {
                throw std::runtime_error("connection closed");
            }
            pause.expires_after(kChunkPause);
            co_await pause.async_wait(asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        failure = error_text(e);
    }
    // The reader and the pause timer are gone by now, since both live inside the try block. An
    // empty text means that every chunk was sent.
    if (failure.empty()) co_return;
    log_failed_download(log_, failure);
    // A download cancelled because the engine stops has nobody left to tell.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    co_await report_failed_download(link, requested, failure);
}

asio::awaitable<void> FileCommands::report_failed_download(const LinkPtr& link, const Json& requested,
                                                           const std::string& error) {
    co_await link->send(MessageType::FILE_TRANSFER_ACK, failed_transfer_ack(requested, "download", error));
}

asio::awaitable<void> FileCommands::on_upload_chunk(const LinkPtr& link, const Json& data,
                                                    std::span<const std::uint8_t> payload) {
    if (!allowed()) co_return;
    const Json requested = member_or(data, "path", "");
    const Json index = member_or(data, "chunk_idx", 0);
    const bool is_last = is_on(member_or(data, "is_last", false));
    // A chunk that cannot be written is answered; the viewer's session goes on.
    std::string failure;
    // The index is checked in here too, so a negative or fractional one is answered like a failed
    // write and nothing of that chunk is written.
    try {
        const std::string path = requested_path(requested);
        uploads_.write_file_chunk(path, chunk_index(index), payload, is_last);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        co_await link->send(MessageType::FILE_TRANSFER_ACK, failed_transfer_ack(requested, "upload", failure));
        co_return;
    }
    // Chunks before the last get no answer when they succeed: an upload of three good chunks is
    // acknowledged once, after the third.
    if (!is_last) co_return;
    config_.log_audit("File upload received: " + as_text(requested));
    co_await link->send(MessageType::FILE_TRANSFER_ACK, transfer_ack(requested, "upload"));
}

asio::awaitable<void> FileCommands::cancel_downloads() {
    // Taken out of the member first, because each wait below suspends and other handlers may use
    // downloads_ meanwhile. The tasks are cancelled one after another, each only when the one
    // before has ended.
    const auto downloads = std::move(downloads_);
    downloads_.clear();
    for (const auto& task : downloads) co_await task->cancel_and_wait();
}

// Only gives up this object's references; unlike cancel_downloads(), it neither cancels nor waits.
void FileCommands::release_downloads() { downloads_.clear(); }

}  // namespace quillfen
