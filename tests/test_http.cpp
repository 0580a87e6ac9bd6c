/*
 * Tests the HTTP client in two ways: the URL splitter, request builder and response parser are
 * called on fixed strings, and whole fetches run against a small server on the loopback interface.
 * In a fetch test the server has its own thread, while the test thread starts the request and
 * drives it with repeated fetch_poll calls. The two threads share an atomic stop flag and a
 * mutex-guarded copy of the received request. The server object has to outlive the polling,
 * because its destructor stops the thread and closes the listener.
 */
#include "http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// What the local server does after it has read the request.
enum class serve_mode { reply_and_close, reply_and_hold, endless_body };

// A one-connection HTTP server on 127.0.0.1 at a free port. It reads the request, then
// sends the reply piece by piece (1 ms apart) and closes, holds the connection open, or
// streams body bytes until the client goes away. Every wait is bounded.
class local_http_server {
public:
    // Listens before the thread starts, so a client can connect as soon as the constructor
    // returns; the kernel queues the connection until serve() accepts it.
    local_http_server(std::vector<std::string> pieces, serve_mode mode = serve_mode::reply_and_close)
        : pieces_(std::move(pieces)), mode_(mode)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port in address is still 0, which makes bind pick a free one; getsockname then
        // writes the chosen port back for url() to use.
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: the flag ends the waits in the server thread, join lets it finish, and
    // the listener is closed after that, so the thread does not poll a closed descriptor.
    ~local_http_server()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // The request bytes as received; complete once the client has seen any reply.
    std::string request()
    {
        std::scoped_lock hold(lock_);
        return request_;
    }

private:
    // Polls in slices of 10 ms so that a raised stop_ is noticed long before limit runs out. A
    // hang-up or socket error also counts as ready, since poll reports those unasked; the recv or
    // send that follows then sees the failure. False means stopped or timed out.
    bool wait_for(int fd, short events, std::chrono::milliseconds limit)
    {
        pollfd entry{fd, events, 0};
        const auto end = steady::now() + limit;
        while (!stop_ && steady::now() < end)
            if (poll(&entry, 1, 10) > 0)
                return true;
        return false;
    }

    void serve()
    {
        if (!wait_for(listener_, POLLIN, 5s))
            return;
        const int peer = accept(listener_, nullptr, nullptr);
        read_request(peer);
        if (mode_ == serve_mode::endless_body)
            stream_endlessly(peer);
        else
            for (const std::string& piece : pieces_) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error return; without
                // it SIGPIPE would end the whole test process.
                send(peer, piece.data(), piece.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(1ms);
            }
        if (mode_ == serve_mode::reply_and_hold)
            while (!stop_)
                std::this_thread::sleep_for(5ms);
        // The canned replies carry no Content-Length, so this close is what tells the client that
        // the body is complete.
        close(peer);
    }

    // Collects bytes until the blank line that ends a request without a body. The search covers
    // the whole of request_, so a terminator split between two reads is still found.
    void read_request(int peer)
    {
        char chunk[512];
        const auto end = steady::now() + 5s;
        while (steady::now() < end && wait_for(peer, POLLIN, 5s)) {
            const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            std::scoped_lock hold(lock_);
            request_.append(chunk, static_cast<std::size_t>(n));
            if (request_.find("\r\n\r\n") != std::string::npos)
                return;
        }
    }

    // Sends a header and then body bytes until the client closes, for at most 64 MiB.
    void stream_endlessly(int peer)
    {
        const std::string header = "HTTP/1.0 200 OK\r\n\r\n";
        send(peer, header.data(), header.size(), MSG_NOSIGNAL);
        const std::string filler(64 * 1024, 'x');
        // Counts what send accepted, which can be less than the 64 KiB offered.
        for (std::size_t sent = 0; !stop_ && sent < 64u * 1024 * 1024;) {
            if (!wait_for(peer, POLLOUT, 2s))
                return;
            const ssize_t n = send(peer, filler.data(), filler.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    std::vector<std::string> pieces_;
    serve_mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    // Guards request_; the other members the server thread reads are set before it starts, or are
    // atomic.
    std::mutex lock_;
    std::string request_;
    std::thread thread_;
};

// Polls as the browser does, once per "frame", until the request leaves the in-progress state.
int poll_until_settled(http_request& request, std::chrono::milliseconds limit = 5s)
{
    const auto end = steady::now() + limit;
    while (fetch_poll(request) == FETCH_IN_PROGRESS && steady::now() < end)
        std::this_thread::sleep_for(1ms);
    // After a timeout this is still FETCH_IN_PROGRESS, so a caller comparing it with a final state
    // fails instead of hanging.
    return request.state;
}

// The last piece holds the remainder: 10 characters at size 7 give pieces of 7 and 3. A size of 0
// would keep the loop from advancing.
std::vector<std::string> split_into_pieces(const std::string& text, std::size_t size)
{
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < text.size(); i += size)
        pieces.push_back(text.substr(i, size));
    return pieces;
}

// The limits are pinned from both sides: a host of 255 characters passes and 256 does not, a port
// of 15 digits passes and 16 does not. The port is limited by length here, not by value. Port 80
// is left out of the Host line, and a missing path becomes a slash.
TEST(HttpUrl, splits_and_refuses_as_the_request_line_needs)
{
    const std::string long_host(256, 'a');
    const std::string longest_host(255, 'a');
    struct url_case {
        std::string url;
        bool accepted;
        std::string request;
    } cases[] = {
        {"http://list.example/serverlist.json", true, "GET /serverlist.json HTTP/1.0\r\nHost: list.example\r\n\r\n"},
        {"http://list.example:80/vr/news/", true, "GET /vr/news/ HTTP/1.0\r\nHost: list.example\r\n\r\n"},
        {"http://list.example:8080/vr/version/", true, "GET /vr/version/ HTTP/1.0\r\nHost: list.example:8080\r\n\r\n"},
        {"http://list.example", true, "GET / HTTP/1.0\r\nHost: list.example\r\n\r\n"},
        {"http://" + longest_host + "/", true, "GET / HTTP/1.0\r\nHost: " + longest_host + "\r\n\r\n"},
        {"http://" + long_host + "/", false, ""},
        {"http://list.example:123456789012345/", true, "GET / HTTP/1.0\r\nHost: list.example:123456789012345\r\n\r\n"},
        {"http://list.example:1234567890123456/", false, ""},
        {"https://list.example/", false, ""},
        {"list.example/serverlist.json", false, ""},
    };
    for (const url_case& c : cases) {
        http_url url;
        ASSERT_EQ(http_url_split(c.url, url), c.accepted) << c.url;
        if (c.accepted) {
            EXPECT_EQ(http_request_text(url), c.request) << c.url;
        }
    }
}

// Refusal shows as a null pointer from fetch_start itself, so there is no request to poll or free.
TEST(HttpUrl, fetch_start_refuses_long_hosts_without_resolving_them)
{
    EXPECT_EQ(fetch_start("http://" + std::string(256, 'a') + "/serverlist.json"), nullptr);
    EXPECT_EQ(fetch_start("ftp://127.0.0.1/serverlist.json"), nullptr);
}

std::unique_ptr<http_request> parsed(const std::string& response)
{
    auto request = std::make_unique<http_request>();
    request->buffer.assign(response.begin(), response.end());
    http_parse_response(*request);
    return request;
}

// The 2xx codes end as FETCH_DONE, while 301 and 404 end as FETCH_FAILED but keep their status,
// reason and body. A response without a proper status line or header end gives status 0. The body
// begins after the first blank line, so later blank lines belong to it.
TEST(HttpParse, status_line_headers_and_body)
{
    const std::string long_reason(1100, 'r');
    const std::string long_type(300, 't');
    struct parse_case {
        std::string response;
        int state;
        int status;
        std::string reason;
        std::string content_type;
        std::string body;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n[1]", FETCH_DONE, 200, "OK", "application/json",
         "[1]"},
        {"HTTP/1.0 204 No Content\r\n\r\n", FETCH_DONE, 204, "No Content", "", ""},
        {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://x/\r\n\r\nmoved", FETCH_FAILED, 301,
         "Moved Permanently", "", "moved"},
        {"HTTP/1.1 404 Not Found\r\n\r\n", FETCH_FAILED, 404, "Not Found", "", ""},
        {"HTTP/1.0 299 Odd\r\n\r\nbody\r\n\r\nmore", FETCH_DONE, 299, "Odd", "", "body\r\n\r\nmore"},
        // The content type is a header; the same text in the body is not one.
        {"HTTP/1.0 200 OK\r\n\r\nContent-Type: text/html\r\n", FETCH_DONE, 200, "OK", "", "Content-Type: text/html\r\n"},
        {"HTTP/1.0 200 " + long_reason + "\r\nContent-Type: " + long_type + "\r\n\r\n", FETCH_DONE, 200,
         long_reason.substr(0, HTTP_REASON_MAX), long_type.substr(0, HTTP_CONTENT_TYPE_MAX), ""},
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", FETCH_FAILED, 0, "", "", ""},
        {"HTTP/1.0\r\n\r\nbody with spaces", FETCH_FAILED, 0, "", "", ""},
        {"", FETCH_FAILED, 0, "", "", ""},
    };
    for (const parse_case& c : cases) {
        const auto parsed_request = parsed(c.response);
        const http_request& request = *parsed_request;
        SCOPED_TRACE(c.response.substr(0, 60));
        EXPECT_EQ(request.state, c.state);
        EXPECT_EQ(request.status, c.status);
        if (c.status == 0)
            continue;
        EXPECT_EQ(request.reason, c.reason);
        EXPECT_EQ(request.content_type, c.content_type);
        EXPECT_EQ(request.body(), c.body);
        // A zero byte must follow the body, outside body_length, so that the data can also be read
        // as a C string.
        EXPECT_EQ(request.body().data()[request.body_length], '\0');
    }
}

TEST(HttpFetch, responses_from_a_local_server)
{
    std::string body;
    // Gives 830 bytes of body and 881 with the header, so pieces of 7 make 126 sends. The header's
    // closing CR LF CR LF sits at offsets 47 to 50 and is cut in two after offset 48.
    for (int i = 0; i < 40; i++)
        body += "{\"name\":\"server " + std::to_string(i) + "\"},";
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body;
    struct fetch_case {
        const char* what;
        std::vector<std::string> pieces;
        int state;
        int status;
    } cases[] = {
        {"200 in many small pieces", split_into_pieces(ok, 7), FETCH_DONE, 200},
        {"301 redirect", {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere/\r\n\r\n"}, FETCH_FAILED, 301},
        {"no header end", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", "no blank line"}, FETCH_FAILED, 0},
        {"closed without a byte", {}, FETCH_FAILED, 0},
    };
    for (const fetch_case& c : cases) {
        SCOPED_TRACE(c.what);
        local_http_server server(c.pieces);
        auto request = fetch_start(server.url("/serverlist.json"));
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(poll_until_settled(*request), c.state);
        EXPECT_EQ(request->status, c.status);
        EXPECT_EQ(server.request(), "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) + "\r\n\r\n");
        if (c.state == FETCH_DONE) {
            EXPECT_EQ(request->body(), body);
            EXPECT_EQ(request->content_type, "application/json");
        }
        fetch_free(request);
        EXPECT_EQ(request, nullptr);
    }
}

TEST(HttpFetch, body_larger_than_the_first_buffer_arrives_whole)
{
    // 204817 bytes, which with the 19-byte header go out in five pieces. The pattern repeats after
    // 251 bytes and 50000 is not a multiple of that, so swapped or lost pieces show.
    std::string body(200 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<char>(i * 131 % 251);
    local_http_server server(split_into_pieces("HTTP/1.0 200 OK\r\n\r\n" + body, 50000));
    auto request = fetch_start(server.url("/vr/news/"));
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(poll_until_settled(*request), FETCH_DONE);
    EXPECT_EQ(request->body(), body);
    EXPECT_EQ(request->body().data()[body.size()], '\0');
}

TEST(HttpFetch, silent_peer_keeps_the_request_in_progress_and_each_poll_returns_at_once)
{
    local_http_server server({}, serve_mode::reply_and_hold);
    auto request = fetch_start(server.url("/vr/version/"));
    ASSERT_NE(request, nullptr);
    auto slowest = steady::duration::zero();
    // A hundred polls with 2 ms between them cover at least 200 ms of silence; a poll that blocked
    // on the socket would show up in slowest.
    for (int frame = 0; frame < 100; frame++) {
        const auto start = steady::now();
        EXPECT_EQ(fetch_poll(*request), FETCH_IN_PROGRESS);
        slowest = std::max(slowest, steady::now() - start);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LT(slowest, 100ms);
    EXPECT_FALSE(request->connecting);
    EXPECT_EQ(request->sent_bytes, request->request_text.size());
}

TEST(HttpFetch, endless_body_fails_at_the_response_cap_and_releases_the_buffer)
{
    local_http_server server({}, serve_mode::endless_body);
    auto request = fetch_start(server.url("/serverlist.json"));
    ASSERT_NE(request, nullptr);
    std::size_t largest = 0;
    const auto end = steady::now() + 20s;
    while (fetch_poll(*request) == FETCH_IN_PROGRESS && steady::now() < end) {
        // Sampled while the request is still in progress; the failing poll ends the loop first,
        // and by then the capacity must be 0.
        largest = std::max(largest, request->buffer.capacity());
        std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(request->state, FETCH_FAILED);
    EXPECT_LE(largest, 2 * HTTP_RESPONSE_MAX);
    EXPECT_EQ(request->buffer.capacity(), 0u);
}

TEST(HttpFetch, nobody_listening_fails)
{
    int port;
    {
        // Borrows a free port and uses up the server's one connection; when the block ends, the
        // listener is closed and nothing answers on that port.
        local_http_server closed({"HTTP/1.0 200 OK\r\n\r\n"});
        port = closed.port();
        auto request = fetch_start(closed.url("/"));
        ASSERT_NE(request, nullptr);
        poll_until_settled(*request);
    }
    auto request = fetch_start("http://127.0.0.1:" + std::to_string(port) + "/");
    // A refused connection may be reported by fetch_start at once or by a later poll; both count
    // as failure.
    if (request) {
        EXPECT_EQ(poll_until_settled(*request), FETCH_FAILED);
    }
}

} // namespace
