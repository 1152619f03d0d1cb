#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "core/file_manager/remote_file_manager.hpp"
#include "core/config/permissions.hpp"
#include "core/file_manager/upload_set.hpp"
#include "network/host_session/cancellable_task.hpp"
#include "network/host_session/viewer_link.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillfen {

class AppConfig;

// Downloads running at once; a request beyond this is answered with an error.
inline constexpr std::size_t MAX_RUNNING_DOWNLOADS = 16;

// The viewer's file rows of the packet dispatch: listings, downloads (each a task of its own
// beside the dispatch, sharing the connection with the stream) and uploads. The gate
// allow_file_transfer is read from the engine's copy of the permissions for every packet.
// Engine thread only; the session cancels the downloads before it ends and ends the uploads
// whenever a viewer or the connection goes.
class FileCommands {
public:
    using LinkPtr = std::shared_ptr<ViewerLink>;

    // `config` takes the audit lines; `permissions` is the engine's copy of the gates.
    FileCommands(AppConfig& config, RemoteFileManager& file_manager, const Permissions& permissions);

    // FILE_LIST_REQ: answers FILE_LIST_RES.
    boost::asio::awaitable<void> on_list_request(const LinkPtr& link, const Json& data);
    // FILE_DOWNLOAD_REQ: starts a download task and returns without waiting for it.
    boost::asio::awaitable<void> on_download_request(const LinkPtr& link, const Json& data);
    // FILE_CHUNK from the viewer: writes the chunk and, after the last, answers FILE_TRANSFER_ACK.
    boost::asio::awaitable<void> on_upload_chunk(const LinkPtr& link, const Json& data,
                                                 std::span<const std::uint8_t> payload);

    // Drops unfinished uploads, removing their temporary files.
    void end_uploads() { uploads_.abandon_all(); }
    // Cancels every running download and returns once all have ended.
    boost::asio::awaitable<void> cancel_downloads();
    // Forgets the download tasks of a loop that has stopped (their coroutines end with the
    // loop); before the loop is destroyed, since each task holds a timer of it.
    void release_downloads();

private:
    boost::asio::awaitable<void> send_file(LinkPtr link, Json requested, std::string path);
    boost::asio::awaitable<void> report_failed_download(const LinkPtr& link, const Json& requested,
                                                        const std::string& error);
    bool allowed() const { return permissions_.file_transfer; }

    AppConfig& config_;
    RemoteFileManager& file_manager_;
    const Permissions& permissions_;
    UploadSet uploads_;
    std::vector<std::shared_ptr<CancellableTask>> downloads_;
    Logger log_{"HostSession"};
};

}  // namespace quillfen
