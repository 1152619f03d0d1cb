// The control API against the real web server, a real host engine and a relay on loopback.
#include "app/control_api.hpp"
#include "app/host_status_holder.hpp"
#include "app/web_app.hpp"
#include "core/config/relay_urls.hpp"
#include "network/host_session_fixture.hpp"
#include "network/scripted_relay.hpp"
#include "support/files.hpp"
#include "support/http_test_client.hpp"

namespace quillfen {
namespace {

using namespace host_session_testing;
using testing::HttpReply;
using testing::http_request;

// Puts a real web server in front of the API on top of the host session fixture. A test calls
// serve(nullptr) to see the answers without an engine, or start_engine() for a registered one, and
// then talks HTTP through get() and post().
class ControlApiTest : public HostSessionTest {
protected:
    // The server over the API, with or without an engine.
    void serve(HostSession* session) {
        // The API gets a plain pointer to the session and the server a reference to the API, so
        // each has to outlive the one that uses it.
        api_ = std::make_unique<ControlApi>(config_, file_manager_, status_holder_, session);
        WebServerSettings settings;
        // Port 0 lets the system pick a free port, which the requests then read from
        // server_->port().
        settings.port = 0;
        server_ = std::make_unique<WebServer>(make_web_app(page_files_under(pages_.path()), *api_), settings);
        server_->start();
    }

    // The engine reporting to the status holder, as start-up wires it, and served. `connected`
    // runs once the engine has been started, before its readiness is awaited (a scripted relay
    // accepts it there).
    void start_engine(const std::string& relay_url = {}, const std::function<void()>& connected = {}) {
        HostSessionOptions options;
        options.relay_url = relay_url.empty() ? relay_->url() : relay_url;
        options.on_status_change = [this](const std::string& status, const std::string& text) {
            // The status holder is told before the recorder, so a test woken by
            // statuses_.wait_for() finds the new status already passed on to what the API reads.
            status_holder_.on_host_status_change(status, text);
            statuses_.add(status, text);
        };
        session_ = std::make_unique<HostSession>(config_, capture_, injector_, privacy_, file_manager_, clipboard_, std::move(options));
        session_->start();
        if (connected) connected();
        // A failed assertion leaves just this function, so no server is started and the test body
        // still goes on.
        ASSERT_TRUE(statuses_.wait_for("ready"));
        serve(session_.get());
    }

    // The server stops before the base fixture is torn down, because its requests reach the
    // session through the API.
    void TearDown() override {
        server_.reset();
        HostSessionTest::TearDown();
    }

    // Returns the parsed body of a GET. A wrong status or content type is recorded as a failure
    // without ending the test, while a body that is not JSON throws.
    Json get(const std::string& target) {
        const HttpReply reply = http_request(server_->port(), "GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        return Json::parse(reply.body);
    }

    Json post(const std::string& target, const std::string& body) {
        const HttpReply reply = http_request(server_->port(), "POST", target, body);
        EXPECT_EQ(reply.status, 200) << target << " " << body;
        // Another status gives a null value instead of a parse error, as such a reply need not
        // carry JSON.
        return reply.status == 200 ? Json::parse(reply.body) : Json();
    }

    // The names come in the object's own order, so comparing them with a list checks the order of
    // the members as well as their presence.
    static std::vector<std::string> member_names(const Json& object) {
        std::vector<std::string> names;
        for (const auto& [name, value] : object.items()) names.push_back(name);
        return names;
    }

    // Members are destroyed in reverse order, so the server goes before the API, and the API
    // before the holder and the pages.
    testing::TempDir pages_;
    HostStatusHolder status_holder_;
    std::unique_ptr<ControlApi> api_;
    std::unique_ptr<WebServer> server_;
};

const std::vector<std::string> kHostInfoMembers{"host_id", "passcode", "permanent_password", "status",
                                                 "status_text", "relay_url", "is_paired", "secure_session",
                                                 "safety_code"};

// Without an engine the API still answers with each member, filled with placeholders, so that a
// page can be drawn during start-up.
TEST_F(ControlApiTest, HostInfoBeforeTheEngineExists) {
    serve(nullptr);
    const Json info = get("/api/host-info");
    EXPECT_EQ(member_names(info), kHostInfoMembers);
    EXPECT_EQ(info, Json::parse(R"({"host_id": "--- --- ---", "passcode": "----", "permanent_password": "",
        "status": "connecting", "status_text": "Initializing host engine...",
        "relay_url": ")" + std::string(PUBLIC_CLOUD_RELAY) + R"(", "is_paired": false,
        "secure_session": false, "safety_code": null})"));
    EXPECT_EQ(post("/api/refresh-passcode", ""), Json::parse(R"({"success": false, "error": "Host session not active"})"));
    // A well-formed passcode gets the same answer as a bad one here, since there is no engine to
    // take it.
    EXPECT_EQ(post("/api/save-passcode", R"({"passcode": "1234"})"),
              Json::parse(R"({"success": false, "error": "Invalid passcode"})"));
}

// Reads the host information twice, before and after a viewer pairs, to show that it follows the
// engine's state.
TEST_F(ControlApiTest, HostInfoFollowsTheEngine) {
    start_engine();
    const Json info = get("/api/host-info");
    EXPECT_EQ(member_names(info), kHostInfoMembers);
    EXPECT_EQ(info["host_id"], kPartnerId);
    EXPECT_EQ(info["passcode"], session_->passcode());
    EXPECT_EQ(info["status"], "ready");
    EXPECT_EQ(info["status_text"], "Ready to connect (Secure)");
    EXPECT_EQ(info["relay_url"], relay_->url());
    EXPECT_EQ(info["is_paired"], false);
    EXPECT_TRUE(logs_.has("[INFO] Host status: ready - Ready to connect (Secure)"));

    // The viewer is held in a variable to keep its connection open while the paired state is read.
    Client viewer = pair_viewer(session_->passcode());
    ASSERT_TRUE(statuses_.wait_for("connected"));
    const Json paired = get("/api/host-info");
    EXPECT_EQ(paired["status"], "connected");
    EXPECT_EQ(paired["status_text"], "Viewer is currently connected to this computer");
    EXPECT_EQ(paired["is_paired"], true);
    // A viewer paired the plain way has no sealed session.
    EXPECT_EQ(paired["secure_session"], false);
    EXPECT_EQ(paired["safety_code"], nullptr);
}

// The test plays the relay itself through a listener, which lets it drive the key exchange as the
// viewer and know the safety code that the host should show.
TEST_F(ControlApiTest, HostInfoShowsASealedSessionAndItsSafetyCode) {
    testing::WsTestListener listener;
    Client relay;
    start_engine(listener.url(), [&] {
        // The engine registers as soon as it connects, so the connection has to be accepted and
        // the registration read here, before start_engine() waits for "ready".
        relay = listener.accept();
        ASSERT_TRUE(relay);
        ASSERT_EQ(next_packet_of(*relay, "register_host").type, "register_host");
    });
    // The assertions in the lambda end just the lambda, so the result is checked again before it
    // is used.
    ASSERT_TRUE(relay);
    Exchange exchange = run_exchange(*relay, 1, session_->passcode(), kPartnerDigits);
    ASSERT_TRUE(exchange.viewer);
    // This is the code computed on the viewer's side; the host has to arrive at the same one
    // independently.
    const std::string code = exchange.viewer->safety_code;
    // The exchange alone does not make a pairing: the host reports "connected" once the relay
    // announces the partner.
    send_partner_connected(*relay, 1);
    ASSERT_TRUE(statuses_.wait_for("connected"));
    const Json sealed = get("/api/host-info");
    EXPECT_EQ(member_names(sealed), kHostInfoMembers);
    EXPECT_EQ(sealed["is_paired"], true);
    EXPECT_EQ(sealed["secure_session"], true);
    EXPECT_EQ(sealed["safety_code"], code);

    relay->send_packet(MessageType::PARTNER_DISCONNECTED);
    // Start-up already reported "ready" once, so the wait is for the second report.
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    const Json after = get("/api/host-info");
    EXPECT_EQ(after["secure_session"], false);
    EXPECT_EQ(after["safety_code"], nullptr);
}

// Switches the setting on and off and reads, as the relay, what the host registers each time.
TEST_F(ControlApiTest, RequireE2eIsASettingThatReRegistersTheHost) {
    testing::WsTestListener listener;
    Client relay;
    Packet registration;
    start_engine(listener.url(), [&] {
        relay = listener.accept();
        ASSERT_TRUE(relay);
        registration = next_packet_of(*relay, "register_host");
    });
    ASSERT_TRUE(relay);
    EXPECT_EQ(get("/api/settings")["require_e2e"], false);
    // The member is left out altogether by default, rather than sent as false.
    EXPECT_FALSE(registration.data.contains("secure_only"));

    const Json answer = post("/api/settings", R"({"require_e2e": true})");
    EXPECT_EQ(answer["settings"]["require_e2e"], true);
    EXPECT_TRUE(session_->require_e2e());
    const Packet again = next_packet_of(*relay, "register_host");
    EXPECT_EQ(again.data["secure_only"], true);
    // With sealed sessions required, the relay gets neither password: the permanent one is blank
    // and the passcode sent differs from the real one.
    EXPECT_EQ(again.data["permanent_password"], "");
    EXPECT_NE(again.data["passcode"], session_->passcode());

    post("/api/settings", R"({"require_e2e": false})");
    EXPECT_FALSE(session_->require_e2e());
    // Switching the setting off registers the real passcode again, so plain pairing works as
    // before.
    EXPECT_EQ(next_packet_of(*relay, "register_host").data["passcode"], session_->passcode());
}

// The new passcode has to agree in three places: the answer, the engine and the relay's
// registration.
TEST_F(ControlApiTest, RefreshPasscodeRegistersANewOne) {
    start_engine();
    const Json answer = post("/api/refresh-passcode", "");
    ASSERT_EQ(member_names(answer), (std::vector<std::string>{"success", "passcode"}));
    EXPECT_EQ(answer["success"], true);
    const std::string passcode = answer["passcode"];
    EXPECT_EQ(passcode.size(), 4u);
    // With the size check above, this pins the form to four decimal digits.
    EXPECT_EQ(passcode.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(session_->passcode(), passcode);
    EXPECT_NE(pair_viewer(passcode), nullptr);  // the relay took the new registration
}

// Runs a table of requests against one engine, checking after each the answer, both passwords in
// the engine and the stored permanent one.
TEST_F(ControlApiTest, SavePasscodeCases) {
    start_engine();
    const std::string initial = session_->passcode();
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
        std::string passcode;            // the engine's afterwards
        std::string permanent_password;  // the engine's and the store's afterwards
    };
    // The order matters, as each case starts from the state the one before left. A missing
    // "is_permanent" means permanent, and 0 counts as false. The permanent " open sesame " is
    // echoed as sent but kept trimmed, and becomes the current passcode too. The last case clears
    // the permanent password while "2222", set just before, stays current although the answer
    // shows an empty passcode.
    const std::vector<Case> cases{
        {"no body", "", R"({"success": false, "error": "Invalid passcode"})", initial, ""},
        {"null passcode", R"({"passcode": null})", R"({"success": false, "error": "Invalid passcode"})", initial, ""},
        {"blank passcode not permanent", R"({"passcode": "", "is_permanent": false})",
         R"({"success": false, "error": "Invalid passcode"})", initial, ""},
        {"white space not permanent", R"({"passcode": "  ", "is_permanent": 0})",
         R"({"success": false, "error": "Invalid passcode"})", initial, ""},
        {"digits not permanent", R"({"passcode": "0815", "is_permanent": false})",
         R"({"success": true, "passcode": "0815", "permanent_password": ""})", "0815", ""},
        {"number not permanent", R"({"passcode": 4711, "is_permanent": false})",
         R"({"success": true, "passcode": "4711", "permanent_password": ""})", "4711", ""},
        {"permanent by default", R"({"passcode": " open sesame "})",
         R"({"success": true, "passcode": " open sesame ", "permanent_password": "open sesame"})", "open sesame",
         "open sesame"},
        {"temporary beside a permanent", R"({"passcode": "2222", "is_permanent": false})",
         R"({"success": true, "passcode": "2222", "permanent_password": "open sesame"})", "2222", "open sesame"},
        {"empty clears the permanent", R"({"passcode": ""})",
         R"({"success": true, "passcode": "", "permanent_password": ""})", "2222", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post("/api/save-passcode", c.body), Json::parse(c.answer)) << c.name;
        EXPECT_EQ(session_->passcode(), c.passcode) << c.name;
        EXPECT_EQ(session_->permanent_password(), c.permanent_password) << c.name;
        EXPECT_EQ(config_.get("permanent_password"), c.permanent_password) << c.name;
    }
    // Pairing through the relay shows that the last passcode was registered there and not just
    // kept in the engine.
    EXPECT_NE(pair_viewer("2222"), nullptr);
}

// One request mixes ordinary, protected and unknown names; the protected and unknown ones are
// dropped without making the request fail.
TEST_F(ControlApiTest, SettingsAreStoredExceptTheProtectedOnes) {
    start_engine();
    const Json before = get("/api/settings");
    EXPECT_EQ(before, config_.load());
    const Json answer = post("/api/settings", R"({"allow_input": false, "quality": "high", "allow_clipboard": "false",
        "host_id": "999 999 999", "permanent_password": "stolen", "unknown": 1})");
    EXPECT_EQ(answer["success"], true);
    const Json& settings = answer["settings"];
    EXPECT_EQ(settings["allow_input"], false);
    EXPECT_EQ(settings["quality"], "high");
    EXPECT_EQ(settings["allow_clipboard"], "false");  // stored unchanged
    // The id and the permanent password keep their values, so this route cannot change either of
    // them.
    EXPECT_EQ(settings["host_id"], kPartnerId);
    EXPECT_EQ(settings["permanent_password"], "");
    EXPECT_FALSE(settings.contains("unknown"));
    EXPECT_EQ(get("/api/settings"), settings);
    // Reading the file itself shows that the change reached the disk and not just the settings in
    // memory.
    EXPECT_EQ(Json::parse(testing::read_file(config_.CONFIG_PATH))["allow_input"], false);
}

// The relay address depends on the mode: in cloud mode a posted loopback address is answered with
// the public relay, and the same address holds once "local" is posted with it.
TEST_F(ControlApiTest, ALocalRelayUrlInCloudModeIsAnsweredWithTheCloudRelay) {
    serve(nullptr);
    const Json answer = post("/api/settings", R"({"relay_url": "ws://127.0.0.1:8765"})");
    EXPECT_EQ(answer["settings"]["relay_mode"], "cloud");
    EXPECT_EQ(answer["settings"]["relay_url"], PUBLIC_CLOUD_RELAY);
    const Json local = post("/api/settings", R"({"relay_url": "ws://127.0.0.1:8765", "relay_mode": "local"})");
    EXPECT_EQ(local["settings"]["relay_url"], "ws://127.0.0.1:8765");
}

// Moves a running engine to a second relay through the settings alone, without restarting the
// engine or the server.
TEST_F(ControlApiTest, ARelayUrlChangeReconnectsTheEngine) {
    start_engine();
    TestRelay second;
    const Json answer = post("/api/settings", R"({"relay_mode": "local", "relay_url": ")" + second.url() + "\"}");
    EXPECT_EQ(answer["settings"]["relay_url"], second.url());
    // The first "ready" came from the old relay, so the second one marks the new registration.
    ASSERT_TRUE(statuses_.wait_for("ready", 2));
    bool named_new_relay = false;
    // The connecting report comes before "ready" and is no longer the latest, so the whole history
    // is searched.
    for (const auto& report : statuses_.reports()) {
        named_new_relay |= report.text == "Connecting to relay server (" + second.url() + ")...";
    }
    EXPECT_TRUE(named_new_relay);
    EXPECT_EQ(get("/api/host-info")["relay_url"], second.url());
    // Pairing through the second relay's port shows that the host is really registered there.
    EXPECT_NE(pair_viewer(session_->passcode(), second.port()), nullptr);
}

// Covers the three answers of the file route: the drives when no path is given, the entries of a
// directory, and an error.
TEST_F(ControlApiTest, FilesListDrivesDirectoriesAndErrors) {
    serve(nullptr);
    const Json drives = get("/api/files");
    EXPECT_EQ(drives["current_path"], "");
    EXPECT_EQ(drives["parent_path"], "");
    EXPECT_EQ(drives["entries"], file_manager_.get_drives());

    testing::TempDir tree;
    testing::write_file(tree.path() / "b file.txt", "abc");
    std::filesystem::create_directory(tree.path() / "a dir");
    const Json listing = get("/api/files?path=" + tree.path().string() + "/");
    // The API should pass on the file manager's listing unchanged, so its direct result is the
    // expected value.
    EXPECT_EQ(listing, file_manager_.list_directory(tree.path().string() + "/"));
    ASSERT_EQ(listing["entries"].size(), 2u);
    EXPECT_EQ(listing["entries"][0]["name"], "a dir");

    // The path is sent with %20 and has to be decoded. As it names a file and not a directory, the
    // answer has an error and an empty list, still with status 200.
    const Json file = get("/api/files?path=" + (tree.path() / "b%20file.txt").string());
    EXPECT_TRUE(file.contains("error"));
    EXPECT_EQ(file["entries"], Json::array());
}

TEST_F(ControlApiTest, AuditLogsBeforeAndAfterALine) {
    serve(nullptr);
    // An empty log is answered with one placeholder line, which disappears once a real line
    // exists: the list then has one entry and not two.
    EXPECT_EQ(get("/api/audit-logs"), Json::parse(R"({"logs": ["No session audit logs recorded yet."]})"));
    config_.log_audit("Viewer connected");
    const Json logs = get("/api/audit-logs")["logs"];
    ASSERT_EQ(logs.size(), 1u);
    // Just the end is compared, because the logged line starts with a bracketed prefix.
    EXPECT_TRUE(logs[0].get<std::string>().ends_with("] Viewer connected"));
}

TEST_F(ControlApiTest, ChatBothWays) {
    start_engine();
    EXPECT_EQ(get("/api/chat"), Json::parse(R"({"messages": []})"));
    // Without a viewer the message is refused, and it does not enter the history: the count after
    // the viewer's first message is one.
    EXPECT_EQ(post("/api/chat", R"({"text": "anyone there?"})"),
              Json::parse(R"({"success": false, "error": "No viewer is connected"})"));

    Client viewer = pair_viewer(session_->passcode());
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(statuses_.wait_for("connected"));
    viewer->send_packet(MessageType::CHAT_MESSAGE, {{"text", "hello host"}});
    Json messages;
    // The viewer's message arrives asynchronously, so the history is polled, with pauses adding up
    // to at most 2 seconds (100 times 20 ms).
    for (int i = 0; i < 100 && messages.empty(); ++i) {
        messages = get("/api/chat")["messages"];
        if (messages.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["text"], "hello host");

    // White space alone counts as empty even with a viewer connected.
    EXPECT_EQ(post("/api/chat", R"({"text": "  "})"), Json::parse(R"({"success": false, "error": "Message is empty"})"));
    EXPECT_EQ(post("/api/chat", R"({"text": "hello viewer"})"), Json::parse(R"({"success": true})"));
    const Packet reply = next_of(*viewer, "chat_message");
    EXPECT_EQ(reply.data["text"], "hello viewer");
    EXPECT_EQ(reply.data["sender"], "Host");
    // Each message carries the host's number for it, which a page follows past the history's cap.
    const Json numbered = get("/api/chat")["messages"];
    // Received and sent messages share one numbering: the viewer's is 1 and the host's reply 2.
    // The refused messages used up no number.
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_EQ(numbered[0]["seq"], 1);
    EXPECT_EQ(numbered[1]["seq"], 2);
}

// Tells apart two kinds of body that are not JSON objects, by whether the value counts as empty.
TEST_F(ControlApiTest, BodiesThatAreNotObjects) {
    start_engine();
    const std::string initial = session_->passcode();
    // Missing, unparsable and empty or false values are handled like an empty object: no passcode
    // is found, and a settings request succeeds with nothing to change.
    for (const char* body : {"", "not json", "null", "false", "0", "\"\"", "[]"}) {
        EXPECT_EQ(post("/api/save-passcode", body), Json::parse(R"({"success": false, "error": "Invalid passcode"})"))
            << body;
        EXPECT_EQ(post("/api/settings", body)["success"], true) << body;
    }
    // Values that are neither empty nor objects, such as 1234 or true, end in status 500 instead.
    for (const char* body : {"[\"1234\"]", "\"1234\"", "1234", "true"}) {
        EXPECT_EQ(http_request(server_->port(), "POST", "/api/save-passcode", body).status, 500) << body;
    }
    EXPECT_EQ(session_->passcode(), initial);
    EXPECT_EQ(get("/api/host-info")["passcode"], initial);  // still serving
}

// A request is judged by its Origin and Host headers, and a refused one must leave the engine and
// the settings as they were.
TEST_F(ControlApiTest, RequestsFromOtherSitesChangeNothing) {
    start_engine();
    const std::string port = std::to_string(server_->port());
    const std::string local = "127.0.0.1:" + port;
    // Browsers send the origin "null" for pages without a usable origin, such as sandboxed frames,
    // so it has to be refused like a foreign one.
    for (const std::string origin : {"http://evil.example", "null"}) {
        EXPECT_EQ(http_request(server_->port(), "POST", "/api/save-passcode", R"({"passcode": "owned"})", local, origin).status,
                  403);
        EXPECT_EQ(http_request(server_->port(), "POST", "/api/settings", R"({"allow_input": false})", local, origin).status,
                  403);
    }
    // Here the Host header is foreign and no origin is passed, as when another name resolves to
    // the loopback address. Even reading is refused, since the answer contains the passcode.
    EXPECT_EQ(http_request(server_->port(), "GET", "/api/host-info", "", "rebound.example:" + port).status, 403);
    // The status alone would not show that a refused request had no effect, so the engine and the
    // store are both read.
    EXPECT_EQ(session_->permanent_password(), "");
    EXPECT_EQ(config_.get("permanent_password"), "");
    EXPECT_EQ(config_.get("allow_input"), true);

    // The page's own origin is served.
    EXPECT_EQ(http_request(server_->port(), "POST", "/api/save-passcode", R"({"passcode": "mine"})", "localhost:" + port,
                           "http://localhost:" + port)
                  .status,
              200);
    EXPECT_EQ(session_->permanent_password(), "mine");
}

// An unknown path gives 404, whereas a known path with a method it does not offer gives 405:
// refreshing takes POST and not GET, and the settings cannot be deleted.
TEST_F(ControlApiTest, UnknownRoutesAndMethods) {
    serve(nullptr);
    EXPECT_EQ(http_request(server_->port(), "GET", "/api/nothing").status, 404);
    EXPECT_EQ(http_request(server_->port(), "GET", "/api/refresh-passcode").status, 405);
    EXPECT_EQ(http_request(server_->port(), "DELETE", "/api/settings").status, 405);
}

}  // namespace
}  // namespace quillfen
