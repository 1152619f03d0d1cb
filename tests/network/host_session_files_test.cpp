// The viewer's file rows against a real relay: listings, downloads and uploads.
#include "network/host_session_fixture.hpp"

#include "support/files.hpp"

#include <random>

namespace quillfen {
namespace {

using namespace host_session_testing;
namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::string pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    return content;
}

class HostSessionFilesTest : public HostSessionTest {
protected:
    void pair() {
        start_session();
        viewer_ = pair_viewer(session_->passcode());
        ASSERT_TRUE(viewer_);
    }

    // Every packet up to the answer to a ping sent now: what the host sent for earlier packets.
    std::vector<Packet> packets_until_pong() {
        viewer_->send_packet(MessageType::PING, {{"timestamp", ++pings_}});
        std::vector<Packet> packets;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            Packet packet = viewer_->receive_packet(200ms);
            if (packet.type == "pong" && packet.data["client_ts"] == pings_) return packets;
            if (!packet.empty() && packet.type != "screen_frame" && packet.type != "screen_config") {
                packets.push_back(std::move(packet));
            }
        }
        ADD_FAILURE() << "no pong";
        return packets;
    }

    void upload(const std::string& path, std::uint64_t index, const std::string& content, bool is_last) {
        viewer_->send_packet(MessageType::FILE_CHUNK, {{"path", path}, {"chunk_idx", index}, {"is_last", is_last}},
                             bytes_of(content));
    }

    testing::TempDir tree_;
    Client viewer_;
    int pings_ = 0;
};

TEST_F(HostSessionFilesTest, ListingsAnswerAndAFilePathGetsTheErrorResultOnTheSameConnection) {
    testing::write_file(tree_.path() / "b.txt", "bb");
    fs::create_directory(tree_.path() / "Z");
    pair();
    viewer_->send_packet(MessageType::FILE_LIST_REQ, {{"path", tree_.path().string()}});
    const Packet listing = next_of(*viewer_, "file_list_res");
    EXPECT_EQ(listing.data["current_path"], tree_.path().string());
    EXPECT_EQ(listing.data["parent_path"], tree_.path().parent_path().string());
    ASSERT_EQ(listing.data["entries"].size(), 2u);
    EXPECT_EQ(listing.data["entries"][0]["name"], "Z");
    EXPECT_EQ(listing.data["entries"][1]["size"], 2);

    viewer_->send_packet(MessageType::FILE_LIST_REQ);
    EXPECT_EQ(next_of(*viewer_, "file_list_res").data["entries"][0]["name"], "Root (/)");

    const std::string file = (tree_.path() / "b.txt").string();
    viewer_->send_packet(MessageType::FILE_LIST_REQ, {{"path", file}});
    EXPECT_EQ(next_of(*viewer_, "file_list_res").data.dump(),
              R"({"error":"Path ')" + file + R"(' is not a directory.","current_path":")" + file +
                  R"(","parent_path":")" + tree_.path().string() + R"(","entries":[]})");
    viewer_->send_packet(MessageType::FILE_LIST_REQ, {{"path", 42}});
    EXPECT_EQ(next_of(*viewer_, "file_list_res").data["error"], "Path must be text.");
    EXPECT_TRUE(packets_until_pong().empty());
    EXPECT_EQ(statuses_.count("disconnected"), 0u);
}

TEST_F(HostSessionFilesTest, DownloadsSendChunksOfTheFileAndReportAMissingOne) {
    testing::write_file(tree_.path() / "empty", "");
    const std::string large = pattern(200 * 1024, 1);
    testing::write_file(tree_.path() / "large.bin", large);
    pair();

    const std::string empty = (tree_.path() / "empty").string();
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", empty}});
    const Packet only = next_of(*viewer_, "file_chunk");
    EXPECT_EQ(only.data.dump(),
              R"({"path":")" + empty + R"(","chunk_idx":0,"total_chunks":1,"file_size":0,"is_last":true})");
    EXPECT_TRUE(only.payload.empty());
    EXPECT_TRUE(packets_until_pong().empty()) << "one chunk for an empty file";
    EXPECT_TRUE(audit_has("File download request: " + empty));

    // The path comes back exactly as the viewer wrote it.
    const std::string large_request = (tree_.path() / "." / "large.bin").string();
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", large_request}});
    std::string received;
    for (std::uint64_t i = 0; i < 4; ++i) {
        const Packet chunk = next_of(*viewer_, "file_chunk");
        ASSERT_EQ(chunk.type, "file_chunk");
        EXPECT_EQ(chunk.data.dump(), R"({"path":")" + large_request + R"(","chunk_idx":)" + std::to_string(i) +
                                         R"(,"total_chunks":4,"file_size":204800,"is_last":)" +
                                         (i == 3 ? "true" : "false") + "}");
        received += text_of(chunk.payload);
    }
    EXPECT_TRUE(received == large) << "the download differs from the file";

    const fs::path missing = tree_.path() / "missing.bin";
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", missing.string()}});
    const std::string reason = "No such file or directory: '" + missing.string() + "'";
    EXPECT_EQ(next_of(*viewer_, "file_transfer_ack").data.dump(),
              R"({"path":")" + missing.string() + R"(","status":"error","direction":"download","error":")" + reason + R"("})");
    EXPECT_TRUE(audit_has("File download request: " + missing.string()));
    EXPECT_TRUE(logs_.has("[ERROR] Error sending file chunks: " + reason));
    EXPECT_TRUE(packets_until_pong().empty());
}

TEST_F(HostSessionFilesTest, DownloadsRunSideBySideWithTheStream) {
    scene_->changing = true;
    const std::string first = pattern(16 * 65536, 2);
    const std::string second = pattern(16 * 65536 + 5, 3);
    testing::write_file(tree_.path() / "first", first);
    testing::write_file(tree_.path() / "second", second);
    pair();
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", (tree_.path() / "first").string()}});
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", (tree_.path() / "second").string()}});

    std::map<std::string, std::string> received;
    std::vector<std::string> order;
    int frames = 0;
    int finished = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finished < 2 && std::chrono::steady_clock::now() < deadline) {
        const Packet packet = viewer_->receive_packet(200ms);
        if (packet.type == "screen_frame" && finished == 0 && !order.empty()) ++frames;
        if (packet.type != "file_chunk") continue;
        const std::string name = fs::path(packet.data["path"].get<std::string>()).filename().string();
        order.push_back(name);
        received[name] += text_of(packet.payload);
        if (packet.data["is_last"] == true) ++finished;
    }
    ASSERT_EQ(finished, 2);
    EXPECT_TRUE(received["first"] == first);
    EXPECT_TRUE(received["second"] == second);
    ASSERT_EQ(order.size(), 33u);
    const auto last_of_first = std::find(order.rbegin(), order.rend(), "first");
    EXPECT_LT(std::find(order.begin(), order.end(), "second") - order.begin(), order.rend() - last_of_first)
        << "the second download waited for the first";
    EXPECT_GT(frames, 0) << "no frame while the downloads ran";
}

TEST_F(HostSessionFilesTest, DownloadsBeyondTheLimitAreRefusedWhileTheOthersGoOn) {
    // Each download lasts at least 32 pauses of 5 ms, so all are still running when the
    // requests beyond the limit arrive.
    const std::string content = pattern(32 * 65536, 4);
    testing::write_file(tree_.path() / "big", content);
    const std::string path = (tree_.path() / "big").string();
    pair();
    for (std::size_t i = 0; i < MAX_RUNNING_DOWNLOADS + 2; ++i) {
        viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", path}});
    }

    int refused = 0;
    std::size_t finished = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (finished < MAX_RUNNING_DOWNLOADS && std::chrono::steady_clock::now() < deadline) {
        const Packet packet = viewer_->receive_packet(200ms);
        if (packet.type == "file_transfer_ack") {
            EXPECT_EQ(packet.data.dump(), R"({"path":")" + path +
                                              R"(","status":"error","direction":"download","error":"Too many downloads at once: 16 at most."})");
            ++refused;
        }
        if (packet.type == "file_chunk" && packet.data["is_last"] == true) ++finished;
    }
    EXPECT_EQ(finished, MAX_RUNNING_DOWNLOADS);
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(viewer_->receives_nothing(300ms)) << "a refused download was sent after all";
}

TEST_F(HostSessionFilesTest, AnUploadInThreeChunksIsAnsweredOnceAndByteIdentical) {
    const std::string content = pattern(150 * 1000, 4);
    const fs::path target = tree_.path() / "sub" / "upload.bin";
    pair();
    upload(target.string(), 0, content.substr(0, 65536), false);
    upload(target.string(), 1, content.substr(65536, 65536), false);
    upload(target.string(), 2, content.substr(131072), true);
    const std::vector<Packet> answers = packets_until_pong();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].data.dump(), R"({"path":")" + target.string() + R"(","status":"completed","direction":"upload"})");
    EXPECT_TRUE(testing::read_file(target) == content);
    EXPECT_TRUE(audit_has("File upload received: " + target.string()));
    EXPECT_EQ(testing::sorted_names_in(target.parent_path()), std::vector<std::string>{"upload.bin"});
}

TEST_F(HostSessionFilesTest, AnUploadBrokenOffLeavesTheOldFileAndNoTemporaryFile) {
    const fs::path target = tree_.path() / "keep.txt";
    testing::write_file(target, "the old content");
    pair();
    upload(target.string(), 0, "new beginning", false);
    EXPECT_TRUE(packets_until_pong().empty());
    EXPECT_EQ(testing::sorted_names_in(tree_.path()).size(), 2u) << "the upload is written beside the file";

    // The viewer goes away mid-upload.
    viewer_.reset();
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    EXPECT_EQ(testing::read_file(target), "the old content");
    EXPECT_EQ(testing::sorted_names_in(tree_.path()), std::vector<std::string>{"keep.txt"});

    // The host goes away mid-upload.
    viewer_ = pair_viewer(session_->passcode());
    ASSERT_TRUE(viewer_);
    upload(target.string(), 0, "again", false);
    EXPECT_TRUE(packets_until_pong().empty());
    session_.reset();
    EXPECT_EQ(testing::read_file(target), "the old content");
    EXPECT_EQ(testing::sorted_names_in(tree_.path()), std::vector<std::string>{"keep.txt"});
}

TEST_F(HostSessionFilesTest, UnwritableAndMalformedChunksAreAnsweredWhileFramesKeepFlowing) {
    scene_->changing = true;
    fs::create_directory(tree_.path() / "a_directory");
    const std::string dir = (tree_.path() / "a_directory").string();
    const std::string file = (tree_.path() / "file.bin").string();
    pair();
    struct Case {
        Json data;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"path", dir}, {"chunk_idx", 0}, {"is_last", true}}, "Is a directory: '" + dir + "'"},
        {{{"path", file}, {"chunk_idx", 2}}, "Chunk 2 of '" + file + "' came without chunk 0."},
        {{{"path", file}, {"chunk_idx", -1}}, "Chunk index must be a whole number of 0 or more."},
        {{{"path", file}, {"chunk_idx", "1"}}, "Chunk index must be a whole number of 0 or more."},
        {{{"path", file}, {"chunk_idx", 1.5}}, "Chunk index must be a whole number of 0 or more."},
        {{{"path", file}, {"chunk_idx", nullptr}}, "Chunk index must be a whole number of 0 or more."},
        {{{"path", Json::array({file})}}, "Path must be text."},
        {{{"path", file + std::string(1, '\0') + "x"}}, "Path must not contain a NUL character."},
        {Json::object(), "No file path given."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.dump());
        viewer_->send_packet(MessageType::FILE_CHUNK, c.data, bytes_of("data"));
        const std::vector<Packet> answers = packets_until_pong();
        ASSERT_EQ(answers.size(), 1u);
        Json expected = {{"path", member_or(c.data, "path", "")}, {"status", "error"}, {"direction", "upload"}, {"error", c.error}};
        EXPECT_EQ(answers[0].type, "file_transfer_ack");
        EXPECT_EQ(answers[0].data, expected);
    }
    EXPECT_FALSE(fs::exists(file));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(next_of(*viewer_, "screen_frame").type, "screen_frame");
    EXPECT_EQ(statuses_.count("disconnected"), 0u);
    EXPECT_FALSE(audit_has("File upload received: " + dir));
}

TEST_F(HostSessionFilesTest, FileTransferOffRefusesListingsAndDropsDownloadsAndUploads) {
    config_.set("allow_file_transfer", false);
    const fs::path existing = tree_.path() / "existing.txt";
    testing::write_file(existing, "untouched");
    pair();
    viewer_->send_packet(MessageType::FILE_LIST_REQ, {{"path", tree_.path().string()}});
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", existing.string()}});
    upload(existing.string(), 0, "replaced", true);
    upload((tree_.path() / "new.txt").string(), 0, "new", true);
    const std::vector<Packet> answers = packets_until_pong();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, "file_list_res");
    EXPECT_EQ(answers[0].data.dump(), R"({"error":"File transfer disabled by host"})");
    EXPECT_EQ(testing::read_file(existing), "untouched");
    EXPECT_EQ(testing::sorted_names_in(tree_.path()), std::vector<std::string>{"existing.txt"});
    EXPECT_FALSE(audit_has("File download request: " + existing.string()));

    // The gate is read for every packet.
    config_.set("allow_file_transfer", true);
    viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", existing.string()}});
    EXPECT_EQ(text_of(next_of(*viewer_, "file_chunk").payload), "untouched");
}

TEST_F(HostSessionFilesTest, StoppingTheEngineEndsRunningDownloads) {
    testing::write_file(tree_.path() / "big.bin", pattern(4 * 1024 * 1024, 5));
    pair();
    for (int i = 0; i < 4; ++i) viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", (tree_.path() / "big.bin").string()}});
    ASSERT_EQ(next_of(*viewer_, "file_chunk").type, "file_chunk");
    const auto started = std::chrono::steady_clock::now();
    session_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(HostSessionFilesTest, StoppingTheEngineEndsDownloadsThatWaitForAStalledViewer) {
    testing::write_file(tree_.path() / "big.bin", pattern(4 * 1024 * 1024, 5));
    pair();
    // A viewer that stops reading: the downloads soon wait for room on the connection.
    viewer_->pause_reading();
    for (int i = 0; i < 4; ++i) viewer_->send_packet(MessageType::FILE_DOWNLOAD_REQ, {{"path", (tree_.path() / "big.bin").string()}});
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    session_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace quillfen
