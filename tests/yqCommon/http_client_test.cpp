/*
 * Runs the HTTP client against real loopback sockets and checks what it returns, which error text
 * it reports and what it leaves on disk. A server thread plays the good, failing, slow, truncated
 * and oversized answers, and records method, headers and body under a mutex for the test thread to
 * read back. Plain sockets add the two cases a server cannot play: a refused connection and a peer
 * that stays silent. Two clients with long and short limits keep slow machines from failing the
 * normal exchanges while time-out cases end quickly. The last tests cover settings read from
 * configuration, size limits and left-over part files.
 */
#include "yqCommon/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"

namespace {

namespace fs = std::filesystem;

constexpr char kToken[] = "ab12cd34";

// A real HTTP server on 127.0.0.1 with the answers the client meets in the field.
class LoopbackServer {
public:
    LoopbackServer() {
        // The counter exists for the redirect cases: "/moved" points here, so a count of zero
        // afterwards proves that the client did not follow it.
        server_.Get("/ok", [this](httplib::Request const&, httplib::Response& res) {
            ++ok_hits;
            res.set_content("fresh content", "application/octet-stream");
        });
        server_.Get("/json", [](httplib::Request const&, httplib::Response& res) {
            res.set_content(R"({"data":{"mapId":7}})", "application/json");
        });
        server_.Get("/missing", [](httplib::Request const&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", "text/html");
        });
        server_.Get("/boom", [](httplib::Request const&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<html>server error</html>", "text/html");
        });
        server_.Get("/moved", [](httplib::Request const&, httplib::Response& res) {
            res.set_redirect("/ok", 302);
            res.set_content("moved", "text/plain");
        });
        server_.Get("/cut", [](httplib::Request const&, httplib::Response& res) {
            // Announces 100000 bytes, sends 1000, then drops the connection.
            res.set_content_provider(100000, "application/zip",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The offset is the number of bytes sent so far. The
                                         // first call has offset 0 and writes 1000 bytes; the
                                         // second has offset 1000, and returning false makes the
                                         // server abort the answer. The client then holds 1000 of
                                         // 100000 announced bytes, which libcurl reports as
                                         // CURLE_PARTIAL_FILE.
                                         if (offset > 0) return false;
                                         std::string const chunk(1000, 'z');
                                         sink.write(chunk.data(), chunk.size());
                                         return true;
                                     });
        });
        server_.Get("/headers", [this](httplib::Request const& req, httplib::Response& res) {
            record(req);
            res.set_content("seen", "text/plain");
        });
        server_.Post("/post", [this](httplib::Request const& req, httplib::Response& res) {
            record(req);
            res.set_content("posted:" + req.body, "application/json");
        });
        auto slow = [this](httplib::Request const&, httplib::Response& res) {
            // Holds the answer until the test ends (at most 10 s), far beyond the client's time-out.
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Polling the flag every 10 ms lets the destructor end a held answer early, so a
            // time-out test does not have to sit out the full 10 s.
            while (!release_ && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            res.set_content("late", "text/plain");
        };
        server_.Get("/slow", slow);
        server_.Post("/slow", slow);
        server_.Get("/endless", [this](httplib::Request const&, httplib::Response& res) {
            // Chunked, no announced length, never ends on its own (stops when the test ends).
            res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
                std::string const chunk(64 * 1024, 'e');
                // The flag is tested before each chunk, so the handler ends when the fixture is
                // torn down even if the client is still reading. A failed write, as after the
                // client hangs up, ends it too.
                return !release_ && sink.write(chunk.data(), chunk.size());
            });
        });
        server_.Get("/huge", [](httplib::Request const&, httplib::Response& res) {
            // Announces 10 GB; the client must not start to take it.
            res.set_content_provider(10000000000ull, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                std::string const chunk(64 * 1024, '[');
                return sink.write(chunk.data(), chunk.size());
            });
        });

        // Binding happens here, before the thread starts, so port_ is already set when url() is
        // first called and the new thread sees it. Letting the system choose a free port keeps
        // parallel test runs from colliding.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for the accept loop, so that a very short test cannot reach stop() before
        // listening has begun. The deadline keeps a server that fails to start from hanging the
        // constructor for good.
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ~LoopbackServer() {
        // The order matters. Raising the flag first lets the "/slow" and "/endless" handlers leave
        // their loops, stop() then ends the accept loop, and join() waits for the thread. The join
        // has to come before the members are destroyed, because the thread uses server_.
        release_ = true;
        server_.stop();
        thread_.join();
    }

    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // What the server saw of one request. The flag hasToken is separate because get_header_value
    // gives an empty string both for a missing header and for an empty one.
    struct Seen {
        std::string method, name, token, contentType, body;
        bool hasToken = false;
    };
    // Returns a copy made under the lock, so the test can inspect it while server threads are free
    // to record another request.
    Seen last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

    // Atomic because server threads increment it while the test thread reads it.
    std::atomic<int> ok_hits{0};

private:
    // Overwrites the previous record, so a test has to call last() before it sends the next
    // request whose details it wants to tell apart.
    void record(httplib::Request const& req) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_.method = req.method;
        last_.name = req.get_header_value("name");
        last_.hasToken = req.has_header("token");
        last_.token = req.get_header_value("token");
        last_.contentType = req.get_header_value("Content-Type");
        last_.body = req.body;
    }

    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    // Goes from false to true once, in the destructor, and is read by handlers on the server's
    // threads.
    std::atomic<bool> release_{false};
    std::mutex mutex_;
    Seen last_;
};

// Generous limits for the exchanges that must complete on a loaded machine.
common::HttpClientSettings roomySettings() {
    common::HttpClientSettings s;
    s.token = kToken;
    s.connect_timeout_ms = 5000;
    s.request_timeout_ms = 8000;
    s.download_timeout_ms = 8000;
    return s;
}

// Short whole-transfer limits, so that a time-out test does not wait for the real ones.
common::HttpClientSettings quickSettings() {
    // The connect limit stays at 5000 ms; just the limits on the whole exchange shrink. A time-out
    // seen with these settings therefore comes from waiting for the answer, not from connecting.
    common::HttpClientSettings s = roomySettings();
    s.request_timeout_ms = 300;
    s.download_timeout_ms = 300;
    return s;
}

// Expected messages are built from libcurl's own text instead of literals, since the wording can
// differ between its releases.
std::string curlText(CURLcode code) { return curl_easy_strerror(code); }

// Every entry of a folder, by name.
std::vector<std::string> entries(std::string const& folder) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// googletest builds a new fixture for each test, so ok_hits starts at zero and the folder starts
// empty. Members are destroyed in reverse order, which means both clients and the folder go before
// the server stops.
class HttpClientTest : public testing::Test {
protected:
    LoopbackServer server;
    testkit::TempDir dir;
    common::HttpClient client{roomySettings()};
    common::HttpClient quick{quickSettings()};
};

TEST_F(HttpClientTest, DownloadWritesTheBodyIntoTheTarget) {
    std::string const target = dir.file("map.zip");
    // The target exists beforehand, so the test shows that a successful download replaces the old
    // content and does not merely create a file.
    testkit::writeFile(target, "old map");
    EXPECT_EQ(client.Download(server.url("/ok"), target), "");
    EXPECT_EQ(testkit::readFile(target), "fresh content");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"map.zip"}) << "no temporary file stays";
}

TEST_F(HttpClientTest, FailedDownloadLeavesTheTargetAsItWas) {
    struct Case {
        char const* label;
        std::string path;
        std::string error;
        bool shortLimit;
    };
    std::vector<Case> const cases = {
        {"404", "/missing", "Download failed:HTTP status 404", false},
        {"500", "/boom", "Download failed:HTTP status 500", false},
        {"redirect is not followed", "/moved", "Download failed:HTTP status 302", false},
        {"body cut off", "/cut", "curl_easy_perform() failed" + curlText(CURLE_PARTIAL_FILE), false},
        {"time-out", "/slow", "curl_easy_perform() failed" + curlText(CURLE_OPERATION_TIMEDOUT), true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both starting states matter: an existing map has to survive a failure byte for byte, and
        // where there was none, nothing may appear under any name.
        for (bool existing : {true, false}) {
            // A new folder for each round, so that a file left by one failed download cannot be
            // mistaken for the result of the next.
            testkit::TempDir folder;
            std::string const target = folder.file("map.zip");
            if (existing) testkit::writeFile(target, "good map");
            std::string const error = (c.shortLimit ? quick : client).Download(server.url(c.path), target);
            EXPECT_EQ(error, c.error);
            if (existing) {
                EXPECT_EQ(testkit::readFile(target), "good map");
                EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"map.zip"});
            } else {
                EXPECT_TRUE(entries(folder.path()).empty()) << "no partial file";
            }
        }
    }
    // Checked after the whole table, because the "/moved" row is the one that could have raised
    // the count.
    EXPECT_EQ(server.ok_hits, 0) << "the redirect target was never asked for";
}

TEST_F(HttpClientTest, DownloadIntoAMissingFolderFailsClearly) {
    // Neither the folder nor its parents exist, and the client is expected to report this and name
    // the target instead of creating the folders.
    std::string const target = dir.file("no/such/folder/map.zip");
    EXPECT_EQ(client.Download(server.url("/ok"), target), "打开文件失败,文件:" + target);
}

TEST_F(HttpClientTest, RequestJsonReturnsTheBodyAndLeavesErrorUntouched) {
    // The text put in beforehand shows that success does not clear the string. A caller that
    // reuses one error variable must therefore empty it itself, or it will read an earlier failure
    // as a new one.
    std::string error = "kept";
    EXPECT_EQ(client.RequestJson(server.url("/json"), &error), R"({"data":{"mapId":7}})");
    EXPECT_EQ(error, "kept");
}

TEST_F(HttpClientTest, FailedRequestsAreReported) {
    struct Case {
        char const* label;
        bool post;
        std::string path;
        std::string error;
        bool shortLimit;
    };
    std::string const timedOut = curlText(CURLE_OPERATION_TIMEDOUT);
    std::vector<Case> const cases = {
        {"get 404", false, "/missing", "RequestJson failed:HTTP status 404", false},
        {"get 500", false, "/boom", "RequestJson failed:HTTP status 500", false},
        {"get redirect", false, "/moved", "RequestJson failed:HTTP status 302", false},
        {"get cut off", false, "/cut", "RequestJson failed:" + curlText(CURLE_PARTIAL_FILE), false},
        {"get time-out", false, "/slow", "RequestJson failed:" + timedOut, true},
        {"post 404", true, "/missing", "PostJson failed:HTTP status 404", false},
        {"post time-out", true, "/slow", "PostJson failed:" + timedOut, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both operands are lvalues of the same type, so the reference binds to the fixture's own
        // client and no copy is made. It also shows that both request methods can be called on a
        // const client.
        common::HttpClient const& use = c.shortLimit ? quick : client;
        // Declared inside the loop so that each row starts with an empty string and a row that
        // reports nothing cannot pass with the previous row's text.
        std::string error;
        if (c.post) {
            use.PostJson(server.url(c.path), "{}", &error);
        } else {
            use.RequestJson(server.url(c.path), &error);
        }
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(server.ok_hits, 0);
}

// A TCP socket bound to a free loopback port; listening (the kernel completes connections that no one
// ever accepts or answers) or not (connections are refused).
class LoopbackSocket {
public:
    // The descriptor stays open for the object's lifetime even when it is not listening. That
    // keeps the port reserved, so no other process can start answering on it while a test expects
    // a refusal.
    explicit LoopbackSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the kernel to pick a free port; getsockname below then reads back which one
        // it chose.
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // The kernel hands the port over in network byte order, so it has to be converted before
        // it goes into a URL.
        port_ = ntohs(addr.sin_port);
        // The backlog of 4 leaves room for the three connections that the silent-peer test opens
        // one after another. None is accepted, so they may all stay queued until the socket is
        // closed.
        if (listening) ::listen(fd_, 4);
    }
    ~LoopbackSocket() { ::close(fd_); }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(HttpClientTest, RefusedConnectionIsAFailure) {
    LoopbackSocket const closed(false);  // bound, not listening: connections are refused
    std::string error;
    client.RequestJson(closed.url("/json"), &error);
    EXPECT_EQ(error, "RequestJson failed:" + curlText(CURLE_COULDNT_CONNECT));
    EXPECT_EQ(client.Download(closed.url("/json"), dir.file("map.zip")),
              "curl_easy_perform() failed" + curlText(CURLE_COULDNT_CONNECT));
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(HttpClientTest, PeerThatNeverAnswersTimesOut) {
    // The kernel completes the handshake, so connecting succeeds and the connect limit plays no
    // part. It is the 300 ms limit on the whole exchange that ends each of the three calls.
    LoopbackSocket const silent(true);
    std::string error;
    quick.RequestJson(silent.url("/json"), &error);
    EXPECT_EQ(error, "RequestJson failed:" + curlText(CURLE_OPERATION_TIMEDOUT));
    // The error string still holds the RequestJson text here; the next expectation shows that a
    // failure replaces it instead of appending to it.
    quick.PostJson(silent.url("/json"), "{}", &error);
    EXPECT_EQ(error, "PostJson failed:" + curlText(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(quick.Download(silent.url("/json"), dir.file("map.zip")),
              "curl_easy_perform() failed" + curlText(CURLE_OPERATION_TIMEDOUT));
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(HttpClientTest, EveryRequestCarriesTheFixedHeaders) {
    std::string error;
    client.RequestJson(server.url("/headers"), &error);
    // A fatal check, because after a failed request last() would hold an empty record and the
    // header comparisons would only hide the real cause.
    ASSERT_EQ(error, "");
    LoopbackServer::Seen seen = server.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.name, "yq-script");
    EXPECT_EQ(seen.token, kToken);

    // Download reports its failure through the return value, so an empty string is the sign that
    // the server really received this request.
    EXPECT_EQ(client.Download(server.url("/headers"), dir.file("h.txt")), "");
    seen = server.last();
    EXPECT_EQ(seen.name, "yq-script");
    EXPECT_EQ(seen.token, kToken);

    // The same error string is used again. It was empty after the first call and success leaves it
    // alone, so the check below still speaks for this POST.
    EXPECT_EQ(client.PostJson(server.url("/post"), R"({"a":1})", &error), R"(posted:{"a":1})");
    ASSERT_EQ(error, "");
    seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.name, "yq-script");
    EXPECT_EQ(seen.token, kToken);
    EXPECT_EQ(seen.contentType, "application/json");
    EXPECT_EQ(seen.body, R"({"a":1})");
}

// Pins how a body with an embedded NUL is sent: the bytes from the first NUL onwards do not reach
// the server. Callers can therefore pass text such as JSON, but not binary data.
TEST_F(HttpClientTest, PostBodyEndsAtTheFirstNul) {
    std::string error;
    // The explicit length is needed, as the constructor would otherwise stop at the NUL itself.
    // The 12 bytes are 7 of JSON, the NUL and 4 of "tail"; the server is expected to see the first
    // 7.
    std::string const body("{\"a\":1}\0tail", 12);
    client.PostJson(server.url("/post"), body, &error);
    EXPECT_EQ(server.last().body, "{\"a\":1}");
}

TEST_F(HttpClientTest, WithoutATokenTheTokenHeaderIsLeftOut) {
    common::HttpClientSettings settings = quickSettings();
    // Clearing the token must drop the header altogether and not send it with an empty value,
    // which is why the check below reads hasToken and not the token text.
    settings.token.clear();
    common::HttpClient bare(settings);
    std::string error;
    bare.RequestJson(server.url("/headers"), &error);
    EXPECT_FALSE(server.last().hasToken);
    EXPECT_EQ(server.last().name, "yq-script");
}

TEST_F(HttpClientTest, TokenNeverAppearsInOutputOrErrors) {
    // Both streams are captured, since a log line with the token could go to either. The two
    // requests are failing ones because those take the paths that build error messages.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    client.RequestJson(server.url("/missing"), &error);
    std::string const download = client.Download(server.url("/cut"), dir.file("x.zip"));
    // Reading the captured text also ends the capture. This comes before the expectations so that
    // their own failure messages reach the console.
    std::string const out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(kToken), std::string::npos);
    EXPECT_EQ(error.find(kToken), std::string::npos);
    EXPECT_EQ(download.find(kToken), std::string::npos);
}

TEST(HttpClientSettingsTest, TokenAndTimeOutsComeFromConfiguration) {
    testkit::TempDir dir;
    // The section mixes a token, a valid number, a value that is no number and a missing key
    // (download_timeout_ms), so one file covers each way a setting can be resolved.
    testkit::writeFile(dir.file("config_user.ini"),
                       "[HttpClient]\ntoken=ab12cd34\nrequest_timeout_ms=500\nconnect_timeout_ms=bad\n");
    common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));

    // Read once while the reader has a folder but no file. Repeating the call after addConfFile
    // shows that the first, empty result was not kept.
    common::HttpClientSettings before = common::HttpClient::configuredSettings(reader);
    EXPECT_EQ(before.token, "") << "no file named yet: defaults";
    EXPECT_EQ(before.request_timeout_ms, 3000);

    reader.addConfFile("config_user.ini");
    common::HttpClientSettings const s = common::HttpClient::configuredSettings(reader);
    EXPECT_EQ(s.token, "ab12cd34") << "nothing was cached while the section was missing";
    EXPECT_EQ(s.request_timeout_ms, 500);
    EXPECT_EQ(s.connect_timeout_ms, 10000) << "a bad value keeps the default";
    EXPECT_EQ(s.download_timeout_ms, 3600000);
}

TEST(HttpClientSettingsTest, DefaultClientUsesTheProcessConfiguration) {
    LoopbackServer server;
    testkit::TempDir dir;
    testkit::writeFile(dir.file("site.ini"), "[HttpClient]\ntoken=zz99yy88\n");
    common::ConfigReader& reader = common::ConfigReader::instance();
    // The client is built before the token can be found. That the server still receives it shows
    // that a default client looks its settings up when it makes the request, not in its
    // constructor.
    common::HttpClient client;  // made before the configuration names its files
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile("site.ini");
    std::string error;
    client.RequestJson(server.url("/headers"), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(server.last().token, "zz99yy88");
    // The reader is one object for the whole process, so its file list and path are reset.
    // Otherwise later tests would go on using a folder that TempDir is about to remove.
    reader.clearConfFiles();
    reader.setConfPath(QString());
}

TEST(HostileInput, EndlessOrHugeBodiesStopAtTheLimitAndLeaveNoFile) {
    LoopbackServer server;
    testkit::TempDir dir;
    common::HttpClientSettings settings;
    // 1 << 20 is 1048576, the number that appears in the expected messages. Both limits are set
    // because file downloads and in-memory answers are bounded separately.
    settings.max_download_bytes = 1 << 20;
    settings.max_response_bytes = 1 << 20;
    // A minute is far more than 1 MiB needs over loopback, so the transfer ends at the size limit
    // and not at a time-out, which would give a different message.
    settings.download_timeout_ms = 60000;
    settings.request_timeout_ms = 60000;
    common::HttpClient const client(settings);
    struct Case {
        char const* label;
        char const* path;
    };
    // The two rows need different checks. "/endless" announces no length, so the client has to
    // count the bytes that arrive, while "/huge" states its size before the body starts.
    for (Case const& c : {Case{"endless", "/endless"}, Case{"announces 10 GB", "/huge"}}) {
        SCOPED_TRACE(c.label);
        // Adding 1 to the pointer skips the leading slash, so "/endless" becomes "endless.zip"
        // inside the test folder.
        std::string const target = dir.file(std::string(c.path + 1) + ".zip");
        std::string const error = client.Download(server.url(c.path), target);
        EXPECT_EQ(error, "Download failed:body larger than 1048576 bytes");
        EXPECT_FALSE(fs::exists(target));
        std::string requestError;
        std::string const body = client.RequestJson(server.url(c.path), &requestError);
        EXPECT_EQ(requestError, "RequestJson failed:body larger than 1048576 bytes");
        // The part that was received before the limit is thrown away, so a caller cannot parse a
        // truncated body by mistake.
        EXPECT_TRUE(body.empty());
    }
    std::vector<std::string> left;
    // The search is recursive, so a part file in a subfolder would be found as well.
    for (auto const& e : fs::recursive_directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "no part file stays: " << (left.empty() ? "" : left.front());
}

// Part files are named after the target, then ".part.", a process id and a number. The id decides
// their fate: a file whose process no longer exists is removed, one that belongs to a living
// process is kept.
TEST(HostileInput, PartFilesOfAKilledDownloadAreRemovedByTheNextOne) {
    LoopbackServer server;
    testkit::TempDir dir;
    std::string const target = dir.file("m.zip");
    // A process id far above any the kernel hands out (pid_max is at most 2^22).
    testkit::writeFile(target + ".part.99999999.0", std::string(1000, 'x'));
    // One of a download still running in this process stays.
    std::string const running = target + ".part." + std::to_string(::getpid()) + ".999";
    testkit::writeFile(running, "y");
    common::HttpClient const client(common::HttpClientSettings{});
    // The server has no route for this path and answers 404. The old part file is still expected
    // to go, so the clean-up does not depend on the download succeeding.
    client.Download(server.url("/missing-path"), target);
    EXPECT_FALSE(fs::exists(target + ".part.99999999.0"));
    EXPECT_TRUE(fs::exists(running));
}

}  // namespace
