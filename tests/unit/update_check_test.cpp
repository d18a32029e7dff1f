#include "desktop/update_check.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/config.hpp"
#include "desktop/version.hpp"
#include "shell/invoke.hpp"

namespace tolvex::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kCurrent = "1.0.1";
#ifdef _WIN32
// libcurl's Schannel backend matches a certificate against DNS names only: the server's names
// localhost there (release_server_relay.py --dns-name), and an address it does not name is
// 127.0.0.1.
constexpr std::string_view kTlsHost = "localhost";
constexpr std::string_view kOtherHost = "127.0.0.1";
#else
constexpr std::string_view kTlsHost = "127.0.0.1";
constexpr std::string_view kOtherHost = "localhost";
#endif
constexpr std::string_view kDecodeError = "error decoding response body";
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

#ifdef _WIN32
using Descriptor = SOCKET;
constexpr Descriptor kNoDescriptor = INVALID_SOCKET;
void close_descriptor(Descriptor fd) { ::closesocket(fd); }
#else
using Descriptor = int;
constexpr Descriptor kNoDescriptor = -1;
void close_descriptor(Descriptor fd) { ::close(fd); }
#endif

// A file descriptor, or on Windows a socket.
class UniqueFd {
 public:
    explicit UniqueFd(Descriptor fd = kNoDescriptor) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, kNoDescriptor)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.m_fd, kNoDescriptor));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    Descriptor get() const { return m_fd; }
    void reset(Descriptor fd = kNoDescriptor) {
        if (m_fd != kNoDescriptor) close_descriptor(m_fd);
        m_fd = fd;
    }

 private:
    Descriptor m_fd;
};

#ifdef _WIN32
// Winsock is started once for the test program and stays up until it exits.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
#endif

// tests/support/release_server.py, scripted over its standard input: a child process here, the
// relay's child under wine. It ends by itself when that input closes, so a test process that
// dies leaves no server behind.
class ReleaseServer {
 public:
    static std::unique_ptr<ReleaseServer> start(std::string& error) {
        auto server = std::make_unique<ReleaseServer>();
        if (!server->connect(error)) return nullptr;
        const auto ready = server->read_line(20000);
        if (!ready.has_value()) {
            error = "the release server did not report ready";
            return nullptr;
        }
        const json info = json::parse(*ready, nullptr, false);
        if (!info.is_object() || !info.contains("https_port")) {
            error = "unexpected ready line: " + *ready;
            return nullptr;
        }
        server->https_port = info["https_port"].get<int>();
        server->http_port = info["http_port"].get<int>();
        server->proxy_port = info["proxy_port"].get<int>();
        server->ca_pem = info["ca_pem"].get<std::string>();
        server->ca_file = info["ca_file"].get<std::string>();
        server->other_ca_pem = info["other_ca_pem"].get<std::string>();
        return server;
    }

    ReleaseServer() = default;
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    ~ReleaseServer() {
        m_in.reset();  // end of input: the server removes its files and exits
#ifndef _WIN32
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
#endif
    }

    json command(const json& request) {
        std::lock_guard lock(m_mutex);
        const std::string line = request.dump() + "\n";
        if (!write_all(line)) {
            return {{"ok", false}, {"error", "write to the release server failed"}};
        }
        const auto answer = read_line(10000);
        if (!answer.has_value()) return {{"ok", false}, {"error", "no answer"}};
        return json::parse(*answer, nullptr, false);
    }

    void route(const std::string& path, json behaviour) {
        behaviour["op"] = "route";
        behaviour["path"] = path;
        const json answer = command(behaviour);
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }

    json requests(const std::string& path) {
        const json answer = command({{"op", "requests"}, {"path", path}});
        return answer.value("requests", json::array());
    }

    json take_proxy_log() {
        const json answer = command({{"op", "take_proxy_log"}});
        return answer.value("log", json::array());
    }

    int https_port = 0;
    int http_port = 0;
    int proxy_port = 0;
    std::string ca_pem;
    std::string ca_file;
    std::string other_ca_pem;

 private:
#ifdef _WIN32
    // Under wine the test cannot start the build machine's python: ctest runs the program under
    // tests/unit/release_server_relay.py, which started the server and relays its line protocol
    // over a connection to 127.0.0.1 on the port it names in the environment.
    bool connect(std::string& error) {
        const char* port = std::getenv("TOLVEX_RELEASE_SERVER_CONTROL");
        if (port == nullptr || *port == '\0') {
            error = "TOLVEX_RELEASE_SERVER_CONTROL is not set (run under release_server_relay.py)";
            return false;
        }
        if (!winsock_ready()) {
            error = "WSAStartup failed";
            return false;
        }
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        if (fd.get() == INVALID_SOCKET ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error = std::string("cannot reach the release server relay on port ") + port;
            return false;
        }
        m_in = std::move(fd);
        return true;
    }

    bool write_all(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const int sent =
                ::send(m_in.get(), data.data() + done, static_cast<int>(data.size() - done), 0);
            if (sent <= 0) return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    Descriptor reader() const { return m_in.get(); }

    static bool wait_readable(Descriptor fd, int timeout_ms) {
        WSAPOLLFD entry{fd, POLLRDNORM, 0};
        return ::WSAPoll(&entry, 1, timeout_ms) > 0;
    }

    static long read_some(Descriptor fd, char* buffer, std::size_t size) {
        return ::recv(fd, buffer, static_cast<int>(size), 0);
    }
#else
    // tests/support/release_server.py as a child process, with its standard input and output
    // on pipes.
    bool connect(std::string& error) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            error = "pipe2 failed";
            return false;
        }
        UniqueFd child_in(to_child[0]);
        UniqueFd child_out(from_child[1]);
        m_in.reset(to_child[1]);
        m_out.reset(from_child[0]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
        const std::string script = std::string(TOLVEX_TEST_SUPPORT_DIR) + "/release_server.py";
        std::string python = "/usr/bin/python3";
        std::string lifetime_flag = "--lifetime";
        std::string lifetime = "600";
        char* argv[] = {python.data(), const_cast<char*>(script.c_str()), lifetime_flag.data(),
                        lifetime.data(), nullptr};
        const int spawned = posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            error = "cannot start " + python;
            return false;
        }
        return true;
    }

    bool write_all(const std::string& data) {
        return ::write(m_in.get(), data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    Descriptor reader() const { return m_out.get(); }

    static bool wait_readable(Descriptor fd, int timeout_ms) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, timeout_ms) > 0;
    }

    static long read_some(Descriptor fd, char* buffer, std::size_t size) {
        return ::read(fd, buffer, size);
    }

    pid_t m_pid = -1;
#endif

    std::optional<std::string> read_line(int timeout_ms) {
        for (;;) {
            const auto end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (!wait_readable(reader(), timeout_ms)) return std::nullopt;
            char chunk[65536];
            const long got = read_some(reader(), chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    UniqueFd m_in;
    UniqueFd m_out;
    std::string m_buffer;
    std::mutex m_mutex;
};

// Sets or clears environment variables for one scope and puts the earlier values back.
class ScopedEnv {
 public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Not trivial: it restores the environment (clang-tidy 14 misreads the loop over a view).
    ~ScopedEnv() {  // NOLINT(modernize-use-equals-default)
        for (const auto& [name, value] : std::views::reverse(m_saved)) apply(name, value);
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }

 private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable: Windows has no empty environment variables.
        ::_putenv_s(name.c_str(), value.has_value() ? value->c_str() : "");
#else
        if (value.has_value()) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A port on 127.0.0.1 with nobody listening.
int refused_port() {
#ifdef _WIN32
    if (!winsock_ready()) return 1;
    using socklen_t = int;
#endif
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd.get(), generic, length) != 0 || ::getsockname(fd.get(), generic, &length) != 0) {
        return 1;  // port 1 needs privileges to listen on; nothing is there either
    }
    return ntohs(address.sin_port);
}

UpdateCheckResult success(std::string latest, bool available,
                          std::optional<std::string> download_url = std::nullopt,
                          std::optional<std::string> notes = std::nullopt) {
    UpdateCheckResult result;
    result.current_version = std::string(kCurrent);
    result.latest_version = std::move(latest);
    result.update_available = available;
    result.download_url = std::move(download_url);
    result.notes = std::move(notes);
    return result;
}

UpdateCheckResult failure(std::string text) { return failure_result(kCurrent, std::move(text)); }

json document_route(std::string body) { return {{"status", 200}, {"body", std::move(body)}}; }

class UpdateCheckTest : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
#ifndef _WIN32
        // A server that died must fail the test that writes to it, not kill the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        s_server = ReleaseServer::start(s_start_error);
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        ASSERT_NE(s_server, nullptr) << s_start_error;
        // Whatever proxies the machine running the tests has must not reach 127.0.0.1.
        for (const char* name : kProxyVariables) m_env.set(name, std::nullopt);
    }

    static ReleaseServer& server() { return *s_server; }

    static std::string https_url(std::string_view path) {
        return "https://" + std::string(kTlsHost) + ":" + std::to_string(server().https_port) +
               std::string(path);
    }
    static std::string http_url(std::string_view path) {
        return "http://127.0.0.1:" + std::to_string(server().http_port) + std::string(path);
    }
    static std::string proxy_url() {
        return "http://127.0.0.1:" + std::to_string(server().proxy_port);
    }

    static UpdateCheckSettings settings_for(std::string url,
                                            std::chrono::milliseconds limit = 12000ms) {
        UpdateCheckSettings settings;
        settings.release_url = std::move(url);
        settings.root_certificates = server().ca_pem;
        settings.current_version = std::string(kCurrent);
        settings.time_limit = limit;
        return settings;
    }

    static void expect_result(const UpdateCheckResult& actual, const UpdateCheckResult& expected) {
        EXPECT_EQ(to_json(actual), to_json(expected));
    }

    ScopedEnv m_env;

    static inline std::unique_ptr<ReleaseServer> s_server;
    static inline std::string s_start_error;
};

TEST_F(UpdateCheckTest, ReadsTheDocumentOfASuccessfulAnswer) {
    const std::string deep128 = std::string(128, '[') + std::string(128, ']');
    const std::string deep129 = std::string(129, '[') + std::string(129, ']');
    struct Case {
        std::string why;
        json route;
        UpdateCheckResult expected;
    };
    const Case kCases[] = {
        {"newer version with strings, copied unchanged",
         document_route(R"({"version":"1.0.2","downloadUrl":"https://example.org/a b?x=1\/y",)"
                        R"("notes":"Corrección \"rápida\"\n✓"})"),
         success("1.0.2", true, "https://example.org/a b?x=1/y", "Corrección \"rápida\"\n✓")},
        {"equal version, no other members", document_route(R"({"version":"1.0.1"})"),
         success("1.0.1", false)},
        {"empty object", document_route("{}"), success("1.0.1", false)},
        {"array", document_route(R"([{"version":"9.0.0"}])"), success("1.0.1", false)},
        {"bare string", document_route(R"("1.0.2")"), success("1.0.1", false)},
        {"version as a number counts as absent", document_route(R"({"version":1.2})"),
         success("1.0.1", false)},
        {"downloadUrl null, notes a number",
         document_route(R"({"version":"2.0.0-beta","downloadUrl":null,"notes":3})"),
         success("2.0.0-beta", true)},
        {"downloadUrl a number", document_route(R"({"version":"1.1","downloadUrl":7})"),
         success("1.1", true)},
        {"unknown and differently cased members are ignored",
         document_route(R"({"Version":"9.9.9","extra":{"version":"9"},"notes":"n"})"),
         success("1.0.1", false, std::nullopt, "n")},
        {"latestVersion keeps the server's text", document_route(R"({"version":"v1.2.0"})"),
         success("v1.2.0", false)},
        {"empty version text is used", document_route(R"({"version":""})"), success("", false)},
        {"JSON white space around the value", document_route(" \t\r\n{\"version\":\"1.0.10\"} \n"),
         success("1.0.10", true)},
        {"status 201 is a success",
         {{"status", 201}, {"body", R"({"version":"1.0.2"})"}},
         success("1.0.2", true)},
        {"chunked body",
         {{"status", 200},
          {"framing", "chunked"},
          {"body", R"({"version":"1.0.2","notes":"a longer text over several chunks"})"}},
         success("1.0.2", true, std::nullopt, "a longer text over several chunks")},
        {"body that ends when the server hangs up",
         {{"status", 200}, {"framing", "close"}, {"body", R"({"version":"1.0.2"})"}},
#ifdef _WIN32
         // The server hangs up without closing TLS first; Schannel cannot tell that from a
         // stream cut short, and refuses it: the body was not read to its end.
         failure(std::string(kDecodeError))},
#else
         success("1.0.2", true)},
#endif
        {"interim responses before the final one",
         {{"status", 200}, {"interim", {100, 103}}, {"body", R"({"version":"1.0.2"})"}},
         success("1.0.2", true)},
        {"128 levels of nesting", document_route(deep128), success("1.0.1", false)},
        {"128 levels counting the document object",
         document_route(R"({"version":"1.0.2","x":)" + std::string(127, '[') +
                        std::string(127, ']') + "}"),
         success("1.0.2", true)},
        {"129 levels of nesting", document_route(deep129), failure(std::string(kDecodeError))},
        {"204 with an empty body",
         {{"status", 204}, {"framing", "none"}},
         failure(std::string(kDecodeError))},
        {"empty body", document_route(""), failure(std::string(kDecodeError))},
        {"not JSON", document_route("version=1.0.2"), failure(std::string(kDecodeError))},
        {"trailing text", document_route(R"({"version":"1.0.2"} x)"),
         failure(std::string(kDecodeError))},
        {"two values", document_route(R"({} {})"), failure(std::string(kDecodeError))},
        {"byte-order mark", document_route("\xEF\xBB\xBF{\"version\":\"1.0.2\"}"),
         failure(std::string(kDecodeError))},
    };
    int index = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string path = "/document/" + std::to_string(index++);
        server().route(path, c.route);
        expect_result(check_for_updates(settings_for(https_url(path))), c.expected);
    }
}

TEST_F(UpdateCheckTest, StatusOutsideSuccessGivesTheTablePhraseWithoutReadingTheBody) {
    struct Case {
        int status;
        json headers;
        std::string expected;
    };
    const std::string never = "/status/never";
    const Case kCases[] = {
        {404, json::array(), "Respuesta HTTP 404 Not Found"},
        {503, json::array(), "Respuesta HTTP 503 Service Unavailable"},
        {599, json::array(), "Respuesta HTTP 599 <unknown status code>"},
        {500, json::array(), "Respuesta HTTP 500 Internal Server Error"},
        {400, json::array(), "Respuesta HTTP 400 Bad Request"},
        {418, json::array(), "Respuesta HTTP 418 I'm a teapot"},
        {511, json::array(), "Respuesta HTTP 511 Network Authentication Required"},
        {306, json::array(), "Respuesta HTTP 306 <unknown status code>"},
        {419, json::array(), "Respuesta HTTP 419 <unknown status code>"},
        {499, json::array(), "Respuesta HTTP 499 <unknown status code>"},
        {509, json::array(), "Respuesta HTTP 509 <unknown status code>"},
        {300, json::array({{"Location", never}}), "Respuesta HTTP 300 Multiple Choices"},
        {304, json::array({{"Location", never}}), "Respuesta HTTP 304 Not Modified"},
        {305, json::array({{"Location", never}}), "Respuesta HTTP 305 Use Proxy"},
        {302, json::array(), "Respuesta HTTP 302 Found"},
        {301, json::array({{"Location", "mailto:someone@example.org"}}),
         "Respuesta HTTP 301 Moved Permanently"},
        {307, json::array({{"Location", "http://[::1"}}), "Respuesta HTTP 307 Temporary Redirect"},
        {308, json::array({{"Location", "ftp://127.0.0.1" + never}}),
         "Respuesta HTTP 308 Permanent Redirect"},
    };
    server().route(never, document_route(R"({"version":"9.0.0"})"));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        const std::string path = "/status/" + std::to_string(c.status);
        // The server announces a body it never finishes: a client that waits for it runs into
        // the time limit and reports a decoding failure instead.
        server().route(path, {{"status", c.status},
                              {"headers", c.headers},
                              {"body", "partial"},
                              {"action", "stall_body"}});
        expect_result(check_for_updates(settings_for(https_url(path), 3000ms)),
                      failure(c.expected));
    }
    {
        SCOPED_TRACE("a final status after interim responses");
        server().route("/status/interim", {{"status", 404},
                                           {"interim", {100, 103}},
                                           {"body", "partial"},
                                           {"action", "stall_body"}});
        expect_result(check_for_updates(settings_for(https_url("/status/interim"), 3000ms)),
                      failure("Respuesta HTTP 404 Not Found"));
    }
    EXPECT_TRUE(server().requests(never).empty()) << "a response that is final was followed";
}

// Routes prefix/0 .. prefix/(hops - 1) as redirects, each to the next one, with every redirect
// status, absolute, scheme-relative, path-absolute and relative targets (all resolving to https),
// differently cased field names, and a target for prefix/10 that is not written in normalised
// form.
void route_redirect_chain(ReleaseServer& server, const std::string& prefix, int hops,
                          const json& final_route) {
    const int statuses[] = {301, 302, 303, 307, 308};
    const char* names[] = {"Location", "location", "LOCATION"};
    const std::string origin = std::string(kTlsHost) + ":" + std::to_string(server.https_port);
    for (int i = 0; i < hops; ++i) {
        const std::string next = std::to_string(i + 1);
        std::string location;
        if (i == 4) {
            location = "//" + origin + prefix + "/" + next;
        } else if (i == 9) {
            location = prefix + "/x/../" + next;
        } else if (i == 5 || i % 3 == 0) {
            location = "https://" + origin + prefix + "/" + next;
        } else if (i % 3 == 1) {
            location = prefix + "/" + next;
        } else {
            location = next;
        }
        server.route(prefix + "/" + std::to_string(i), {{"status", statuses[i % 5]},
                                                        {"headers", {{names[i % 3], location}}},
                                                        {"body", "moved"}});
    }
    server.route(prefix + "/" + std::to_string(hops), final_route);
}

TEST_F(UpdateCheckTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
    const json doc = document_route(R"({"version":"1.0.2","notes":"end of the chain"})");
    {
        SCOPED_TRACE("ten redirects end in the document");
        route_redirect_chain(server(), "/chain10", 10, doc);
        expect_result(check_for_updates(settings_for(https_url("/chain10/0"))),
                      success("1.0.2", true, std::nullopt, "end of the chain"));
        for (int i = 0; i <= 10; ++i) {
            EXPECT_EQ(server().requests("/chain10/" + std::to_string(i)).size(), 1U) << i;
        }
        for (int i = 0; i <= 10; ++i) {
            const json seen = server().requests("/chain10/" + std::to_string(i));
            ASSERT_EQ(seen.size(), 1U) << i;
            EXPECT_TRUE(seen[0]["tls"].get<bool>()) << i;
        }
    }
    {
        SCOPED_TRACE("the eleventh redirect fails, naming the address being requested");
        route_redirect_chain(server(), "/chain11", 11, doc);
        expect_result(
            check_for_updates(settings_for(https_url("/chain11/0"))),
            failure("error following redirect for url (" + https_url("/chain11/10") + ")"));
        EXPECT_EQ(server().requests("/chain11/10").size(), 1U);
        EXPECT_TRUE(server().requests("/chain11/11").empty());
    }
}

TEST_F(UpdateCheckTest, RedirectsLeadOnlyToHttps) {
    // The target would answer with a newer release: following a refused redirect shows.
    server().route("/https-only/doc", document_route(R"({"version":"9.0.0"})"));
    const std::string doc = "/https-only/doc";
    const std::string http_port = std::to_string(server().http_port);
    const std::string origin = std::string(kTlsHost) + ":" + std::to_string(server().https_port);
    struct Refused {
        int status;
        std::string location;
        std::string expected;
    };
    const Refused kRefused[] = {
        {301, "http://127.0.0.1:" + http_port + doc, "Respuesta HTTP 301 Moved Permanently"},
        {302, "HTTP://127.0.0.1:" + http_port + doc, "Respuesta HTTP 302 Found"},
        // Plain http to the TLS port: refused for its scheme, not for what listens there.
        {303, "http://" + origin + doc, "Respuesta HTTP 303 See Other"},
        {307, "ftp://127.0.0.1" + doc, "Respuesta HTTP 307 Temporary Redirect"},
        {308, "file:///etc/passwd", "Respuesta HTTP 308 Permanent Redirect"},
        {301, R"(data:application/json,{"version":"9.0.0"})",
         "Respuesta HTTP 301 Moved Permanently"},
        {302, "ws://127.0.0.1:" + http_port + doc, "Respuesta HTTP 302 Found"},
        {303, "wss://" + origin + doc, "Respuesta HTTP 303 See Other"},
    };
    int index = 0;
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.location);
        const std::string path = "/https-only/refused/" + std::to_string(index++);
        server().route(
            path,
            {{"status", c.status}, {"headers", {{"Location", c.location}}}, {"body", "moved"}});
        expect_result(check_for_updates(settings_for(https_url(path))), failure(c.expected));
    }
    EXPECT_TRUE(server().requests(doc).empty()) << server().requests(doc).dump();

    // Targets written without a scheme take the https of the address they came from.
    const std::string kUsable[] = {"doc", "./x/../doc", "/https-only/doc", "//" + origin + doc};
    for (const auto& location : kUsable) {
        SCOPED_TRACE(location);
        // Beside the document, which the relative targets name.
        const std::string path = "/https-only/usable-" + std::to_string(index++);
        server().route(path, {{"status", 302}, {"headers", {{"Location", location}}}});
        expect_result(check_for_updates(settings_for(https_url(path))), success("9.0.0", true));
    }
    const json seen = server().requests(doc);
    ASSERT_EQ(seen.size(), std::size(kUsable));
    for (const auto& request : seen) EXPECT_TRUE(request["tls"].get<bool>());
}

constexpr std::size_t kBodyCap = std::size_t{16} * 1024 * 1024;

// A release document that only a body of more than the cap can deliver: white space before a
// newer version. A client without the cap reads it as a success.
json padded_route(std::size_t total_size, const json& extra = json::object()) {
    const std::string doc = R"({"version":"1.0.2"})";
    json route = {{"status", 200}, {"pad", total_size - doc.size()}, {"body", doc}};
    route.update(extra);
    return route;
}

TEST_F(UpdateCheckTest, BodyAboveTheCapIsUnreadable) {
    struct Case {
        std::string why;
        json route;
        UpdateCheckResult expected;
    };
    const UpdateCheckResult unreadable = failure(std::string(kDecodeError));
    const std::vector<Case> cases = {
        {"exactly the cap", padded_route(kBodyCap), success("1.0.2", true)},
        {"exactly the cap, chunked", padded_route(kBodyCap, {{"framing", "chunked"}}),
         success("1.0.2", true)},
        {"one byte more, announced", padded_route(kBodyCap + 1), unreadable},
        {"one byte more, chunked", padded_route(kBodyCap + 1, {{"framing", "chunked"}}),
         unreadable},
        {"one byte more, ending at hang-up", padded_route(kBodyCap + 1, {{"framing", "close"}}),
         unreadable},
        {"a gigabyte announced", padded_route(std::size_t{1} << 30), unreadable},
        // Compressed bodies are never decoded: their bytes are what the cap counts, and they are
        // not the document.
        {"gzip, small when decoded",
         padded_route(64, {{"encoding", "gzip"}, {"framing", "chunked"}}), unreadable},
        {"gzip, above the cap when decoded", padded_route(kBodyCap + 1, {{"encoding", "gzip"}}),
         unreadable},
        {"deflate, above the cap when decoded",
         padded_route(kBodyCap + 1, {{"encoding", "deflate"}}), unreadable},
        {"brotli, above the cap when decoded", padded_route(kBodyCap + 1, {{"encoding", "br"}}),
         unreadable},
        {"gzip transfer coding, above the cap when decoded",
         padded_route(kBodyCap + 1, {{"encoding", "gzip"}, {"transfer_coding", true}}), unreadable},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = "/cap/" + std::to_string(index++);
        server().route(path, c.route);
        expect_result(check_for_updates(settings_for(https_url(path))), c.expected);
        EXPECT_EQ(server().requests(path).size(), 1U);
    }
}

#if !defined(_WIN32)
#if !defined(__SANITIZE_ADDRESS__)
// Runs in a child process whose address space is capped a few MiB above what it uses: the body
// (15 MiB, under the size cap) cannot be held, so its callback runs out of memory inside
// libcurl's transfer. The check must fail as a reading failure; an exception that unwound
// through libcurl would end the child instead.
[[noreturn]] void check_with_capped_memory(const UpdateCheckSettings& warm_up,
                                           const UpdateCheckSettings& settings) {
    // Loads libcurl and its TLS stack before the cap, so that the cap hits the body only.
    const UpdateCheckResult warm = check_for_updates(warm_up);
    if (warm.error.has_value()) {
        std::fprintf(stderr, "warm-up failed: %s\n", to_json(warm).c_str());
        std::_Exit(2);
    }
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages <= 0) std::_Exit(3);
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = used + rlim_t{6} * 1024 * 1024;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    const std::string answer = to_json(check_for_updates(settings));
    std::fprintf(stderr, "answer: %s\n", answer.c_str());
    std::_Exit(answer == to_json(failure(std::string(kDecodeError))) ? 0 : 1);
}

#endif

TEST_F(UpdateCheckTest, RunningOutOfMemoryInATransferIsAReadingFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any cap allows";
#else
    const std::size_t body = std::size_t{15} * 1024 * 1024;
    server().route("/memory/small", document_route(R"({"version":"1.0.1"})"));
    server().route("/memory/big", padded_route(body, {{"framing", "chunked"}}));
    const UpdateCheckSettings warm_up = settings_for(https_url("/memory/small"));
    const UpdateCheckSettings settings = settings_for(https_url("/memory/big"));
    {
        SCOPED_TRACE("with memory to spare the body is a document");
        expect_result(check_for_updates(settings), success("1.0.2", true));
    }
    // A child of its own (re-run from the start), not a fork of a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_with_capped_memory(warm_up, settings), ::testing::ExitedWithCode(0),
                "answer: ");
#endif
}
#endif

TEST_F(UpdateCheckTest, SendsOnlyHostAndAccept) {
    // The first answer sets a cookie; the redirected request must not carry it.
    server().route(
        "/headers/start",
        {{"status", 302},
         {"headers", {{"Set-Cookie", "session=abc; Path=/"}, {"Location", "/headers/end"}}}});
    server().route("/headers/end", document_route(R"({"version":"1.0.1"})"));
    expect_result(check_for_updates(settings_for(https_url("/headers/start"))),
                  success("1.0.1", false));

    const std::map<std::string, std::string> expected = {
        {"host", std::string(kTlsHost) + ":" + std::to_string(server().https_port)},
        {"accept", "*/*"}};
    for (const std::string path : {"/headers/start", "/headers/end"}) {
        SCOPED_TRACE(path);
        const json seen = server().requests(path);
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0]["method"], "GET");
        EXPECT_EQ(seen[0]["version"], "HTTP/1.1");
        EXPECT_EQ(seen[0]["target"], path);
        std::map<std::string, std::string> headers;
        for (const auto& field : seen[0]["headers"]) {
            std::string name = field[0].get<std::string>();
            for (char& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            headers[name] = field[1].get<std::string>();
        }
        EXPECT_EQ(headers, expected);
        EXPECT_EQ(seen[0]["headers"].size(), 2U) << seen[0]["headers"].dump();
    }
}

TEST_F(UpdateCheckTest, EachCheckOpensItsOwnConnectionAndSession) {
    server().route("/fresh", document_route(R"({"version":"1.0.2"})"));
    for (int i = 0; i < 2; ++i) {
        expect_result(check_for_updates(settings_for(https_url("/fresh"))), success("1.0.2", true));
    }
    const json seen = server().requests("/fresh");
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_NE(seen[0]["client_port"], seen[1]["client_port"]);
    EXPECT_FALSE(seen[1]["session_reused"].get<bool>()) << "the TLS session of a check was kept";
}

TEST_F(UpdateCheckTest, FailuresBeforeAFinalHead) {
    // The system store points at the test CA: a client that consulted it would trust the server.
    m_env.set("SSL_CERT_FILE", server().ca_file);
    m_env.set("SSL_CERT_DIR", std::filesystem::path(server().ca_file).parent_path().string());
    server().route("/net/doc", document_route(R"({"version":"1.0.2"})"));
    server().route("/net/hang-up", {{"action", "hang_up"}});
    server().route("/net/garbage", {{"action", "garbage"}});

    const std::string dead = "127.0.0.1:" + std::to_string(refused_port());
    const std::string https_port = std::to_string(server().https_port);
    struct Case {
        std::string why;
        std::string url;
        std::string roots;
        std::string address;  // as the error text gives it
    };
    const Case kCases[] = {
        {"connection refused, address normalised", "HTTPS://" + dead + "/api/./desktop/release",
         server().ca_pem, "https://" + dead + "/api/desktop/release"},
        {"server hangs up without answering", https_url("/net/hang-up"), server().ca_pem,
         https_url("/net/hang-up")},
        {"the answer is not HTTP", https_url("/net/garbage"), server().ca_pem,
         https_url("/net/garbage")},
        {"no TLS on the other end",
         "https://127.0.0.1:" + std::to_string(server().http_port) + "/x", server().ca_pem,
         "https://127.0.0.1:" + std::to_string(server().http_port) + "/x"},
        {"certificate for another host name",
         "https://" + std::string(kOtherHost) + ":" + https_port + "/net/doc", server().ca_pem,
         "https://" + std::string(kOtherHost) + ":" + https_port + "/net/doc"},
        {"CA not among the roots", https_url("/net/doc"), server().other_ca_pem,
         https_url("/net/doc")},
        {"no roots at all", https_url("/net/doc"), "", https_url("/net/doc")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        UpdateCheckSettings settings = settings_for(c.url);
        settings.root_certificates = c.roots;
        expect_result(check_for_updates(settings),
                      failure("error sending request for url (" + c.address + ")"));
    }
}

TEST_F(UpdateCheckTest, LongHeadsAreBounded) {
    // Filler header fields in front of a newer release: only a client that took the whole head
    // in would read it.
    const std::string doc = R"({"version":"1.0.2"})";
    server().route("/head/200k", {{"body", doc}, {"header_flood", 200 * 1024}});
    server().route("/head/400k", {{"body", doc}, {"header_flood", 400 * 1024}});
    server().route("/head/endless", {{"body", doc}, {"header_flood", -1}});
    expect_result(check_for_updates(settings_for(https_url("/head/200k"))), success("1.0.2", true));
    for (const std::string path : {"/head/400k", "/head/endless"}) {
        SCOPED_TRACE(path);
        expect_result(check_for_updates(settings_for(https_url(path))),
                      failure("error sending request for url (" + https_url(path) + ")"));
    }
}

TEST_F(UpdateCheckTest, OneTimeLimitFromConnectingToTheEndOfTheBody) {
    server().route("/slow/no-head", {{"action", "no_head"}});
    server().route("/slow/stall", {{"body", R"({"version":)"}, {"action", "stall_body"}});
    server().route("/slow/trickle", {{"body", R"({"version":"1.0.2"})"}, {"trickle", 0.25}});
    server().route("/slow/hop/0",
                   {{"status", 302}, {"headers", {{"Location", "1"}}}, {"head_delay", 1.0}});
    server().route("/slow/hop/1",
                   {{"status", 302}, {"headers", {{"Location", "2"}}}, {"head_delay", 1.0}});
    server().route("/slow/hop/2", {{"body", R"({"version":"1.0.2"})"}, {"head_delay", 1.0}});
    server().route("/slow/in-time", {{"body", R"({"version":"1.0.2"})"}, {"head_delay", 1.0}});

    struct Case {
        std::string why;
        std::string path;
        std::chrono::milliseconds limit;
        UpdateCheckResult expected;
    };
    const std::vector<Case> cases = {
        {"no head within the default 12 s", "/slow/no-head", 12000ms,
         failure("error sending request for url (" + https_url("/slow/no-head") + ")")},
        {"head in time, body stalls", "/slow/stall", 2000ms, failure(std::string(kDecodeError))},
        {"body still trickling in when the limit ends", "/slow/trickle", 2000ms,
         failure(std::string(kDecodeError))},
        {"the limit spans the redirects", "/slow/hop/0", 3000ms,
         failure("error sending request for url (" + https_url("/slow/hop/2") + ")")},
        {"a slow answer inside the limit", "/slow/in-time", 4000ms, success("1.0.2", true)},
    };
    // The slow cases run side by side so the suite waits for the longest one only.
    std::vector<UpdateCheckResult> results(cases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        threads.emplace_back(
            [&results, i, settings = settings_for(https_url(cases[i].path), cases[i].limit)] {
                results[i] = check_for_updates(settings);
            });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].why);
        expect_result(results[i], cases[i].expected);
    }
}

TEST_F(UpdateCheckTest, ProxyFromTheEnvironment) {
    server().route("/proxy/doc", document_route(R"({"version":"1.0.2"})"));
    const std::string live = proxy_url();
    const std::string dead = "http://127.0.0.1:" + std::to_string(refused_port());
    struct Case {
        std::string why;
        std::vector<std::pair<std::string, std::string>> variables;
        bool via_proxy;
    };
    const Case kCases[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", live}}, true},
        {"https_proxy before HTTPS_PROXY", {{"https_proxy", live}, {"HTTPS_PROXY", dead}}, true},
        {"ALL_PROXY when no scheme proxy", {{"ALL_PROXY", live}}, true},
        {"all_proxy before ALL_PROXY", {{"all_proxy", live}, {"ALL_PROXY", dead}}, true},
        {"scheme proxy before ALL_PROXY", {{"HTTPS_PROXY", live}, {"ALL_PROXY", dead}}, true},
        {"HTTP_PROXY does not serve https", {{"HTTP_PROXY", dead}}, false},
        {"an empty variable counts as unset", {{"https_proxy", ""}, {"HTTPS_PROXY", live}}, true},
        {"NO_PROXY names the host",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "example.org," + std::string(kTlsHost)}},
         false},
        {"no_proxy wildcard", {{"ALL_PROXY", dead}, {"no_proxy", "*"}}, false},
        // The check makes no plain-http request, so the http variables never apply.
        {"a working HTTP_PROXY does not serve https", {{"HTTP_PROXY", live}}, false},
        {"a working http_proxy does not serve https", {{"http_proxy", live}}, false},
    };
    const std::string https_target =
        std::string(kTlsHost) + ":" + std::to_string(server().https_port);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
#ifdef _WIN32
        // Windows matches environment names without regard to case: both spellings are one
        // variable there, so an order between them cannot be seen.
        bool one_variable_twice = false;
        for (const auto& [name, value] : c.variables) {
            for (const auto& [other, other_value] : c.variables) {
                one_variable_twice |= &name != &other && _stricmp(name.c_str(), other.c_str()) == 0;
            }
        }
        if (one_variable_twice) continue;
#endif
        (void)server().take_proxy_log();
        {
            ScopedEnv env;
            for (const auto& [name, value] : c.variables) env.set(name, value);
            expect_result(check_for_updates(settings_for(https_url("/proxy/doc"))),
                          success("1.0.2", true));
        }
        const json log = server().take_proxy_log();
        if (c.via_proxy) {
            ASSERT_EQ(log.size(), 1U) << log.dump();
            EXPECT_EQ(log[0]["method"], "CONNECT");
            EXPECT_EQ(log[0]["target"], https_target);
        } else {
            EXPECT_TRUE(log.empty()) << log.dump();
        }
    }
}

TEST_F(UpdateCheckTest, ConcurrentChecksGetTheirOwnAnswers) {
    server().route("/both/a",
                   {{"body", R"({"version":"2.0.0","notes":"a"})"}, {"head_delay", 0.5}});
    server().route("/both/b",
                   {{"body", R"({"version":"1.0.0","notes":"b"})"}, {"head_delay", 0.5}});
    UpdateCheckResult a;
    UpdateCheckResult b;
    std::thread first(
        [&a, settings = settings_for(https_url("/both/a"))] { a = check_for_updates(settings); });
    std::thread second(
        [&b, settings = settings_for(https_url("/both/b"))] { b = check_for_updates(settings); });
    first.join();
    second.join();
    expect_result(a, success("2.0.0", true, std::nullopt, "a"));
    expect_result(b, success("1.0.0", false, std::nullopt, "b"));
    const json seen_a = server().requests("/both/a");
    const json seen_b = server().requests("/both/b");
    ASSERT_EQ(seen_a.size(), 1U);
    ASSERT_EQ(seen_b.size(), 1U);
    EXPECT_NE(seen_a[0]["client_port"], seen_b[0]["client_port"]);
}

TEST_F(UpdateCheckTest, TaskAlwaysAnswersWithSuccess) {
    server().route("/task/doc", document_route(R"({"version":"1.0.2","downloadUrl":"u"})"));
    struct Case {
        std::string why;
        std::string url;
        UpdateCheckResult expected;
    };
    const std::string dead = "https://127.0.0.1:" + std::to_string(refused_port()) + "/r";
    const Case kCases[] = {
        {"a document", https_url("/task/doc"), success("1.0.2", true, "u")},
        {"a failure travels in error", dead,
         failure("error sending request for url (" + dead + ")")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.why);
        std::optional<shell::Outcome> outcome;
        shell::Responder responder("desktop_check_updates", [&outcome](shell::Outcome answer) {
            outcome = std::move(answer);
        });
        run_update_check(std::move(responder), settings_for(c.url));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->success);
        EXPECT_EQ(outcome->json, to_json(c.expected));
    }
}

TEST_F(UpdateCheckTest, AddressThatCannotBeRequestedIsABuilderError) {
    for (const std::string url : {"", "not a url", "ftp://127.0.0.1/release"}) {
        SCOPED_TRACE(url);
        expect_result(check_for_updates(settings_for(url)), failure("builder error"));
    }
    {
        SCOPED_TRACE("a plain-http release address, with a proxy that would carry it");
        server().route("/plain/doc", document_route(R"({"version":"1.0.2"})"));
        m_env.set("HTTP_PROXY", proxy_url());
        (void)server().take_proxy_log();
        expect_result(check_for_updates(settings_for(http_url("/plain/doc"))),
                      failure("builder error"));
        EXPECT_TRUE(server().requests("/plain/doc").empty());
        EXPECT_TRUE(server().take_proxy_log().empty());
    }
}

TEST(UpdateCheckSettings, DefaultsAreTheBuildsOwn) {
    const UpdateCheckSettings settings = default_update_settings();
    EXPECT_EQ(settings.release_url, config::release_url());
    EXPECT_TRUE(settings.release_url.ends_with("/api/desktop/release"));
    EXPECT_EQ(settings.root_certificates, config::builtin_roots());
    EXPECT_NE(settings.root_certificates.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(settings.current_version, kVersionText);
    EXPECT_EQ(settings.time_limit, 12000ms);
}

}  // namespace
}  // namespace tolvex::desktop
