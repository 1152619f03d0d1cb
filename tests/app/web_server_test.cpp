// The local web server on its own: pages and static files, the Host and Origin checks, and
// requests that break its limits.
#include "app/page_routes.hpp"
#include "app/request_body.hpp"
#include "app/web_server.hpp"
#include "support/files.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

namespace quillfen {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpTestClient;
using testing::http_request;

using testing::write_file;

// Pages in a temporary base directory, a secret beside them that no request may reach, and
// two extra routes: one that echoes the request and one that raises.
class WebServerTest : public ::testing::Test {
protected:
    // The bodies are short and differ from each other, so a reply shows which file was served.
    void SetUp() override {
        const auto& base = base_.path();
        write_file(base / "src/ui/templates/index.html", "<h1>control</h1>");
        write_file(base / "src/ui/templates/viewer.html", "<h1>viewer</h1>");
        write_file(base / "src/ui/static/app.js", "console.log(1);");
        write_file(base / "src/ui/static/css/deep/site.css", "body{}");
        write_file(base / "src/ui/static/icons/logo.png", "png");
        write_file(base / "src/ui/secret.txt", "secret");
        // A name without any dots that lies inside the static directory but leads outside it.
        std::filesystem::create_symlink(base / "src/ui/secret.txt", base / "src/ui/static/link.txt");
    }

    // Port 0 lets the system choose a free port, whatever the caller's settings say, so these
    // tests do not compete for a fixed one. The choice is known only after start(), hence the
    // order at the end.
    void start(WebServerSettings settings = {}) {
        settings.port = 0;
        server_ = std::make_unique<WebServer>(
            [this](const HttpRequest& request) {
                // Pages come first; only a request that serve_page() leaves unanswered reaches the
                // extra routes.
                if (auto page = serve_page(pages_, request)) return *page;
                if (request.path == "/echo") {
                    return HttpAnswer::json({{"method", request.method},
                                             {"path", request.path},
                                             {"q", request.query_value("q", "none")},
                                             {"body", request_object(request.body)}});
                }
                // A prefix match, so that a test can append text of its own to the path and look
                // for it in the log.
                if (request.path.starts_with("/raise")) throw std::runtime_error("handler failed");
                return HttpAnswer::error(404, "Not found");
            },
            settings);
        server_->start();
        port_ = server_->port();
    }

    testing::LogCapture logs_;
    testing::TempDir base_;
    // Built from base_, which must therefore be declared above it. This happens before SetUp()
    // writes the files.
    PageFiles pages_ = page_files_under(base_.path());
    // Declared after pages_, which its handler reads, so the server is destroyed before them.
    std::unique_ptr<WebServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(WebServerTest, ServesPagesAndStaticFilesWithTheirContentTypes) {
    start();
    struct Case {
        const char* target;
        const char* body;
        const char* type;
    };
    // The last case writes the slashes of a nested name as %2F and must get the same file as the
    // plain spelling.
    for (const Case& c : {Case{"/", "<h1>control</h1>", "text/html; charset=utf-8"},
                          Case{"/viewer", "<h1>viewer</h1>", "text/html; charset=utf-8"},
                          Case{"/static/app.js", "console.log(1);", "text/javascript; charset=utf-8"},
                          Case{"/static/css/deep/site.css", "body{}", "text/css; charset=utf-8"},
                          Case{"/static/icons/logo.png", "png", "image/png"},
                          Case{"/static/css%2Fdeep%2Fsite.css", "body{}", "text/css; charset=utf-8"}}) {
        const HttpReply reply = http_request(port_, "GET", c.target);
        EXPECT_EQ(reply.status, 200) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(reply.header("content-type"), c.type) << c.target;
    }
}

TEST_F(WebServerTest, MissingFilesAreNotFound) {
    start();
    // In turn: an unknown file, a directory that exists, an empty name, and a path that no route
    // knows.
    for (const char* target : {"/static/none.js", "/static/css", "/static/", "/nothing-here"}) {
        EXPECT_EQ(http_request(port_, "GET", target).status, 404) << target;
    }
}

TEST_F(WebServerTest, StaticNamesThatClimbOutAreRefusedRawAndEncoded) {
    start();
    // The secret really lies one level above the static directory: "/static/%2e%2e/secret.txt"
    // decodes to "/static/../secret.txt". A check made before decoding would miss it. %2f and %5c
    // hide a slash and a backslash in the same way.
    for (const char* target : {"/static/../secret.txt", "/static/css/../../secret.txt", "/static/%2e%2e/secret.txt",
                               "/static/..%2fsecret.txt", "/static/%2E%2E%2Fsecret.txt", "/static/css/..%5c..%5csecret.txt",
                               "/static/link.txt", "/static/%2e%2e/%2e%2e/src/ui/templates/index.html"}) {
        const HttpReply reply = http_request(port_, "GET", target);
        // Either refusal will do; the test does not settle which of the two a given spelling gets.
        EXPECT_TRUE(reply.status == 403 || reply.status == 404) << target << " answered " << reply.status;
        EXPECT_EQ(reply.body.find("secret\""), std::string::npos) << target;
        // Compared with the file's whole content, because the word alone also occurs in the
        // requested names.
        EXPECT_NE(reply.body, "secret") << target;
    }
    // A broken escape or an escaped NUL is no name at all.
    EXPECT_EQ(http_request(port_, "GET", "/static/app.js%00.png").status, 400);
    // "zz" are not hexadecimal digits, so the escape has no value.
    EXPECT_EQ(http_request(port_, "GET", "/static/%zz").status, 400);
}

TEST_F(WebServerTest, KeepsTheConnectionAliveAndDecodesTheQuery) {
    start();
    // A single client sends all three requests, so the second and third succeed only if the
    // connection stays usable after a reply.
    HttpTestClient client(port_);
    for (int i = 0; i < 3; ++i) {
        // Both %20 and "+" decode to a space, and the first of two equal names wins, so q is "a b
        // c" and not "second".
        const HttpReply reply = client.request("POST", "/echo?q=a%20b+c&q=second", R"({"n": 1})");
        ASSERT_EQ(reply.status, 200);
        // Parsed values are compared, so the order of the keys and the spacing do not matter.
        EXPECT_EQ(Json::parse(reply.body), Json::parse(R"({"method":"POST","path":"/echo","q":"a b c","body":{"n":1}})"));
        EXPECT_EQ(reply.header("cache-control"), "no-store");
    }
}

TEST_F(WebServerTest, AHandlerThatRaisesIsAnswered500AndTheServerGoesOn) {
    start();
    // %0A decodes to a line feed. Logged as it is, the rest of the path would begin a new line
    // that looks like an entry with its own time.
    const HttpReply reply = http_request(port_, "GET", "/raise%0A[2026-01-01%2000:00:00]%20forged");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    // The failure must stay within its own request.
    EXPECT_EQ(http_request(port_, "GET", "/").status, 200);
    // The decoded path is logged escaped, on the one line of its error.
    EXPECT_TRUE(logs_.has("[ERROR] Error handling GET /raise\\n[2026-01-01 00:00:00] forged: handler failed"));
    // The text may occur within the error's line but must not begin one.
    for (const auto& line : logs_.lines()) EXPECT_FALSE(line.starts_with("[2026-01-01")) << line;
}

// A Content-Security-Policy's directives by name; a fetch directive that is absent falls back
// to default-src, as browsers read it.
class ContentPolicy {
public:
    // Splits the header at semicolons, then each piece at white space: "default-src 'none';
    // img-src 'self' data:" gives "default-src" the value "'none'" and "img-src" the value "'self'
    // data:".
    explicit ContentPolicy(const std::string& header) {
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = header.find(';', start);
            // The last directive needs no semicolon. Its end is the header's length, so start then
            // moves past it and the loop stops.
            if (end == std::string::npos) end = header.size();
            std::istringstream directive(header.substr(start, end - start));
            std::string name, source, sources;
            directive >> name;
            while (directive >> source) sources += (sources.empty() ? "" : " ") + source;
            // A trailing semicolon leaves a piece without a name, which is skipped. emplace keeps
            // the first of two directives with the same name, as browsers do.
            if (!name.empty()) directives_.emplace(name, sources);
            start = end + 1;
        }
    }
    // The second call passes false, so a missing default-src ends the search instead of recursing
    // forever. "(absent)" equals no expected value, so a missing directive fails its check.
    std::string sources(const std::string& name, bool falls_back = true) const {
        if (const auto found = directives_.find(name); found != directives_.end()) return found->second;
        return falls_back ? sources("default-src", false) : "(absent)";
    }

private:
    std::map<std::string, std::string> directives_;
};

TEST_F(WebServerTest, EveryAnswerForbidsFramingByOtherSitesAndLoadsOnlyItsOwnFiles) {
    start();
    struct Case {
        const char* target;
        // Without a value the client sends its usual Host, shown as "ours" in the messages.
        std::optional<std::string> host;
        const char* own_sources;  // scripts, styles, images
        const char* connect_sources;
    };
    // Page routes may load their own files; other answers may load nothing. A foreign Host gets
    // the strict policy even for "/", which would otherwise be a page.
    for (const Case& c : {Case{"/", std::nullopt, "'self'", "'self'"},
                          Case{"/viewer", std::nullopt, "'self'", "'self' ws: wss:"},  // any relay the user names
                          Case{"/static/app.js", std::nullopt, "'self'", "'self'"},
                          Case{"/static/none.js", std::nullopt, "'self'", "'self'"},  // not found, still a page route
                          Case{"/echo", std::nullopt, "'none'", "'none'"},
                          Case{"/nothing-here", std::nullopt, "'none'", "'none'"},
                          Case{"/", "evil.example", "'none'", "'none'"}}) {
        const HttpReply reply = http_request(port_, "GET", c.target, "", c.host);
        const std::string where = std::string(c.target) + " (Host " + c.host.value_or("ours") + ")";
        ASSERT_NE(reply.status, 0) << where;
        EXPECT_EQ(reply.header("x-frame-options"), "SAMEORIGIN") << where;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << where;
        const ContentPolicy policy(reply.header("content-security-policy"));
        // Asked for without the fallback, because default-src does not cover frame-ancestors: the
        // header has to state it.
        EXPECT_EQ(policy.sources("frame-ancestors", false), "'self'") << where;
        // Resolved with the fallback, so the server may spell these out or leave them to
        // default-src.
        for (const char* directive : {"script-src", "style-src", "img-src"}) {
            EXPECT_EQ(policy.sources(directive), c.own_sources) << where << " " << directive;
        }
        EXPECT_EQ(policy.sources("connect-src"), c.connect_sources) << where;
    }
}

TEST_F(WebServerTest, ForeignHostsAndOriginsAreRefused) {
    start();
    // The port is chosen by start(), so the cases can only be put together afterwards.
    const std::string port = std::to_string(port_);
    struct Case {
        const char* method;
        std::string host;
        std::optional<std::string> origin;
        int status;
    };
    // Host must be a loopback name, in either case, with exactly this port. Origin matters for
    // POST and PUT, where it may be absent but otherwise must match in scheme, name and port.
    // "null" is what browsers send for a page without an origin of its own. The Origin ending in
    // ".evil.example" catches a comparison of beginnings only.
    const std::vector<Case> cases{
        {"GET", "127.0.0.1:" + port, std::nullopt, 200},
        {"GET", "localhost:" + port, std::nullopt, 200},
        {"GET", "LOCALHOST:" + port, std::nullopt, 200},
        {"GET", "evil.example:" + port, std::nullopt, 403},  // DNS rebinding
        {"GET", "127.0.0.1", std::nullopt, 403},
        {"GET", "127.0.0.1:1" + port, std::nullopt, 403},
        {"GET", "", std::nullopt, 403},
        {"GET", "127.0.0.1:" + port, "http://evil.example", 200},  // a read the browser keeps from the page
        {"POST", "127.0.0.1:" + port, std::nullopt, 200},            // the native window, curl
        {"POST", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
        {"POST", "127.0.0.1:" + port, "http://localhost:" + port, 200},
        {"POST", "127.0.0.1:" + port, "http://evil.example", 403},
        {"POST", "127.0.0.1:" + port, "null", 403},
        {"POST", "127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
        {"POST", "127.0.0.1:" + port, "http://127.0.0.1:" + port + ".evil.example", 403},
        {"PUT", "127.0.0.1:" + port, "http://evil.example", 403},
    };
    for (const Case& c : cases) {
        const HttpReply reply = http_request(port_, c.method, "/echo", "", c.host, c.origin);
        EXPECT_EQ(reply.status, c.status) << c.method << " Host: " << c.host << " Origin: " << c.origin.value_or("-");
    }
}

TEST_F(WebServerTest, OversizedRequestsAreRefused) {
    WebServerSettings settings;
    // Small limits, so that short requests can pass them.
    settings.max_header_bytes = 1024;
    settings.max_body_bytes = 4096;
    start(settings);
    {
        HttpTestClient client(port_);
        // Only the length is announced and no body follows, so the refusal has to come from the
        // header alone.
        client.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nContent-Length: 100000000\r\n\r\n");
        EXPECT_EQ(client.read_reply().status, 413);
        // The connection cannot be reused: a body sent late would be read as the next request.
        EXPECT_TRUE(client.closed_by_server(2s));
    }
    {
        HttpTestClient client(port_);
        // The padding alone is 2000 bytes against a header limit of 1024.
        client.send_raw("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Pad: " +
                        std::string(2000, 'a') + "\r\n\r\n");
        EXPECT_EQ(client.read_reply().status, 431);
    }
    {
        // A chunked body that grows past the limit.
        HttpTestClient client(port_);
        // Chunk sizes are hexadecimal: 1000 is 4096 bytes, exactly the limit, so the first chunk
        // is still allowed.
        client.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(4096, 'x') + "\r\n");
        // Hexadecimal 10 adds 16 bytes and makes 4112. No closing chunk is sent, so the server
        // must answer as soon as the limit is passed, without waiting for the end.
        client.send_raw("10\r\n" + std::string(16, 'x') + "\r\n");
        EXPECT_EQ(client.read_reply().status, 413);
    }
    // Just within the limit is served.
    const std::string body = R"({"pad": ")" + std::string(4000, 'p') + "\"}";
    // The body is 9 + 4000 + 2 = 4011 bytes, under the limit of 4096.
    EXPECT_EQ(http_request(port_, "POST", "/echo", body).status, 200);
    EXPECT_EQ(http_request(port_, "GET", "/").status, 200);
}

TEST_F(WebServerTest, ASlowOrSilentClientIsDroppedAndDoesNotHoldTheServer) {
    WebServerSettings settings;
    settings.request_timeout = 500ms;
    // Four places leave room for another client beside the two that are stuck.
    settings.max_connections = 4;
    start(settings);
    // Connects and sends nothing at all, whereas the next client stops in the middle of a header.
    HttpTestClient silent(port_);
    HttpTestClient slow(port_);
    slow.send_raw("GET / HTTP/1.1\r\nHost: 127.0.0.1:");  // never finished
    // Others are served meanwhile.
    EXPECT_EQ(http_request(port_, "GET", "/").status, 200);
    // The wait of 5 s is far longer than the 500 ms timeout, so a slow machine does not fail the
    // test.
    EXPECT_TRUE(silent.closed_by_server(5s));
    EXPECT_TRUE(slow.closed_by_server(5s));
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitAreClosedAndLaterOnesServed) {
    WebServerSettings settings;
    settings.max_connections = 2;
    settings.request_timeout = 1s;
    start(settings);
    // Holds the connections open, so that both places are taken when the extra client arrives.
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<HttpTestClient>(port_));
        // A served request shows the connection has been taken up by the server.
        ASSERT_EQ(held.back()->request("GET", "/").status, 200);
    }
    HttpTestClient extra(port_);
    EXPECT_TRUE(extra.closed_by_server(2s));
    // Destroys both clients, which gives their places back.
    held.clear();
    // The idle connections are closed by their deadline at the latest; then new ones are served.
    HttpReply reply;
    // Fifty tries 100 ms apart allow about 5 s, well above the request timeout of 1 s.
    for (int attempt = 0; attempt < 50 && reply.status != 200; ++attempt) {
        // While the places are still taken, the server may close the connection before a reply is
        // read, and the client may then throw. That counts as one more failed try.
        try {
            reply = http_request(port_, "GET", "/");
        } catch (const std::exception&) {
        }
        if (reply.status != 200) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(reply.status, 200);
}

TEST(RequestBody, AbsentUnreadableAndOffBodiesAreEmptyObjects) {
    // Null, false, zero, an empty string and an empty array count as no body, just like text that
    // cannot be parsed. A value of another type that is not empty is an error, as the loop further
    // down shows.
    for (const char* body : {"", "not json", "{\"a\":", "null", "false", "0", "\"\"", "[]", "{}"}) {
        EXPECT_EQ(request_object(body), Json::object()) << body;
    }
    EXPECT_EQ(request_object(R"({"a": [1, {"b": 2}]})"), Json::parse(R"({"a": [1, {"b": 2}]})"));
    // Readable JSON, but neither an object nor one of the empty values above, so the caller is
    // told instead of getting an empty object.
    for (const char* body : {"[1]", "\"text\"", "42", "true"}) {
        EXPECT_THROW(request_object(body), std::invalid_argument) << body;
    }
}

TEST(RequestBody, NestingIsBounded) {
    // The object is the first level and the arrays are the rest: depth 3 gives {"a":[[]]}. The
    // depth must be at least 1, since depth - 1 is unsigned and would wrap around.
    const auto nested = [](std::size_t depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // A size of 1 shows that the key "a" survived, so the deepest allowed body was really parsed.
    EXPECT_EQ(request_object(nested(MAX_BODY_DEPTH)).size(), 1u);
    // One level more is treated like an unreadable body: an empty object, with no exception.
    EXPECT_EQ(request_object(nested(MAX_BODY_DEPTH + 1)), Json::object());
    // Deep enough to exhaust the stack of a parser that recurses without a bound; the brackets are
    // never closed either.
    EXPECT_EQ(request_object(std::string(100000, '[')), Json::object());
}

// The fixed port of the program; tests that bind it run one at a time.
TEST(WebServerFixedPort, ListensOnLoopback7890AndAcceptsOnlyThatHost) {
    // Default settings are used, unlike in the fixture, so the program's own port is bound. The
    // handler answers whatever it is asked, so the 403 below comes from the server's own checks.
    WebServer server([](const HttpRequest&) { return HttpAnswer::json({{"ok", true}}); });
    server.start();
    EXPECT_EQ(server.port(), HTTP_PORT);
    EXPECT_EQ(http_request(HTTP_PORT, "GET", "/", "", "127.0.0.1:7890").status, 200);
    EXPECT_EQ(http_request(HTTP_PORT, "GET", "/", "", "localhost:7890").status, 200);
    EXPECT_EQ(http_request(HTTP_PORT, "POST", "/", "", "localhost:7890", "http://evil.example").status, 403);
    // A second copy cannot take the port.
    WebServer second([](const HttpRequest&) { return HttpAnswer::json({}); });
    // The first server is still alive here and holds the port. The error must reach the caller of
    // start(), which can then report it.
    EXPECT_THROW(second.start(), std::system_error);
}

}  // namespace
}  // namespace quillfen
