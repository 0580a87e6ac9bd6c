/*
 * Checks the polled HTTP client from URL to finished response. URL splitting and response parsing
 * are tested as plain functions, the latter on a request whose buffer is filled by hand. The fetch
 * tests run against a local server: fetch_start opens a request, repeated fetch_poll calls move it
 * on, and its state, status and body are read once it has settled. They cover pieces, large and
 * endless bodies, a silent peer and a closed port.
 */
#include "services/http.h"

#include "http_test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Polls as the browser does, once per "frame", until the request leaves the in-progress state.
int poll_until_settled(http_request& request, std::chrono::milliseconds limit = 5s)
{
    // The deadline keeps a stuck request from hanging the run. When it passes, the returned state
    // is still FETCH_IN_PROGRESS, so a caller that expects an outcome fails.
    const auto end = steady::now() + limit;
    while (fetch_poll(request) == FETCH_IN_PROGRESS && steady::now() < end)
        std::this_thread::sleep_for(1ms);
    return request.state;
}

// The limits are on length: a host of 255 characters passes and one of 256 is refused, a port of
// 15 digits passes and one of 16 is refused. Port 80 is left out of the Host header, other ports
// are kept, and a missing path becomes "/".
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

// A null result is how fetch_start reports a URL it refuses, so callers must test for it before
// polling.
TEST(HttpUrl, fetch_start_refuses_long_hosts_without_resolving_them)
{
    EXPECT_EQ(fetch_start("http://" + std::string(256, 'a') + "/serverlist.json"), nullptr);
    EXPECT_EQ(fetch_start("ftp://127.0.0.1/serverlist.json"), nullptr);
}

// Runs the parser without a socket: the buffer holds the whole response, as it would once the peer
// has closed the connection.
std::unique_ptr<http_request> parsed(const std::string& response)
{
    auto request = std::make_unique<http_request>();
    request->buffer.assign(response.begin(), response.end());
    http_parse_response(*request);
    return request;
}

// A well-formed reply outside 2xx fails but keeps its status, reason and body, as the 301 case
// shows. The first blank line ends the headers and later ones belong to the body. Overlong reasons
// and content types are cut to their limits instead of failing the request. Without a blank line
// the status stays 0.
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
        // The owner needs a name of its own: the reference below would dangle if the returned
        // pointer were a temporary.
        const auto parsed_request = parsed(c.response);
        const http_request& request = *parsed_request;
        SCOPED_TRACE(c.response.substr(0, 60));
        EXPECT_EQ(request.state, c.state);
        EXPECT_EQ(request.status, c.status);
        // Status 0 means that no valid status line was accepted, so the other fields are not
        // compared.
        if (c.status == 0)
            continue;
        EXPECT_EQ(request.reason, c.reason);
        EXPECT_EQ(request.content_type, c.content_type);
        EXPECT_EQ(request.body(), c.body);
        // A zero byte must follow the body, one past its length, so that it can also be read as a
        // C string.
        EXPECT_EQ(request.body().data()[request.body_length], '\0');
    }
}

// The code must be exactly three digits, one space after the version, and be followed by a space
// or the end of the line. Signs are refused, though "+20" is three characters long and a lenient
// number parser would take it. Well-formed codes such as 199 and 500 fail too, but keep their
// status and reason.
TEST(HttpParse, only_an_http1_status_line_with_a_three_digit_2xx_code_succeeds)
{
    const struct {
        const char* status_line;
        int state;
        int status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", FETCH_DONE, 200, "OK"},
        {"HTTP/1.0 204", FETCH_DONE, 204, ""},
        {"HTTP/1.0 200 ", FETCH_DONE, 200, ""},
        {"HTTP/1.1 299 With spaces in it", FETCH_DONE, 299, "With spaces in it"},
        {"HTTP/1.1 199 Informational", FETCH_FAILED, 199, "Informational"},
        {"HTTP/1.1 500 Internal Server Error", FETCH_FAILED, 500, "Internal Server Error"},
        {"garbage garbage garbage", FETCH_FAILED, 0, ""},
        {"HTTP/1.0 abc", FETCH_FAILED, 0, ""},
        {"HTTP/1.0 abc def", FETCH_FAILED, 0, ""},
        {"HTTP/1.0 -500 x", FETCH_FAILED, 0, ""},
        {"HTTP/1.0 +20 x", FETCH_FAILED, 0, ""},
        {"HTTP/1.0 20 x", FETCH_FAILED, 0, ""},
        {"HTTP/1.1 2000 OK", FETCH_FAILED, 0, ""},
        {"HTTP/1.1 200OK", FETCH_FAILED, 0, ""},
        {"HTTP/1.1  200 OK", FETCH_FAILED, 0, ""},
        {"HTTP/1.1\t200 OK", FETCH_FAILED, 0, ""},
        {"HTTP/2 200 OK", FETCH_FAILED, 0, ""},
        {"HTTP/1.x 200 OK", FETCH_FAILED, 0, ""},
        {"http/1.1 200 OK", FETCH_FAILED, 0, ""},
        {"ICY 200 OK", FETCH_FAILED, 0, ""},
        {" HTTP/1.1 200 OK", FETCH_FAILED, 0, ""},
        {"HTTP/1.1 ", FETCH_FAILED, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_line);
        // Headers and body are the same in each case, so only the status line can decide the
        // outcome.
        const auto request = parsed(std::string(c.status_line) + "\r\nContent-Type: text/plain\r\n\r\nbody");
        EXPECT_EQ(request->state, c.state);
        EXPECT_EQ(request->status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(request->reason, c.reason);
        }
        if (c.state == FETCH_DONE) {
            EXPECT_EQ(request->body(), "body");
        }
    }
}

TEST(HttpFetch, responses_from_a_local_server)
{
    std::string body;
    for (int i = 0; i < 40; i++)
        body += "{\"name\":\"server " + std::to_string(i) + "\"},";
    const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body;
    struct fetch_case {
        const char* what;
        http_test_reply reply;
        int state;
        int status;
    } cases[] = {
        {"200 in many small pieces", {ok, 7}, FETCH_DONE, 200},
        {"301 redirect", {"HTTP/1.0 301 Moved Permanently\r\nLocation: http://elsewhere/\r\n\r\n"}, FETCH_FAILED, 301},
        {"no header end", {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nno blank line", 10}, FETCH_FAILED, 0},
        {"closed without a byte", {""}, FETCH_FAILED, 0},
    };
    for (const fetch_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case means its request list starts empty; the comparison below
        // then also proves that exactly one request was sent.
        http_test_server server(c.reply);
        auto request = fetch_start(server.url("/serverlist.json"));
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(poll_until_settled(*request), c.state);
        EXPECT_EQ(request->status, c.status);
        EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /serverlist.json HTTP/1.0\r\nHost: " +
                                                               server.host() + "\r\n\r\n"});
        if (c.state == FETCH_DONE) {
            EXPECT_EQ(request->body(), body);
            EXPECT_EQ(request->content_type, "application/json");
        }
        // fetch_free takes the caller's pointer and leaves it null, so the request cannot be used
        // again by mistake.
        fetch_free(request);
        EXPECT_EQ(request, nullptr);
    }
}

TEST(HttpFetch, body_larger_than_the_first_buffer_arrives_whole)
{
    std::string body(200 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, out of step with power-of-two blocks, so a lost or
    // doubled block shows up. It starts with a zero byte, which means the body's length must come
    // from the byte count and not from a terminator.
    for (std::size_t i = 0; i < body.size(); i++)
        body[i] = static_cast<char>(i * 131 % 251);
    http_test_server server(http_test_reply{"HTTP/1.0 200 OK\r\n\r\n" + body, 50000});
    auto request = fetch_start(server.url("/vr/news/"));
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(poll_until_settled(*request), FETCH_DONE);
    EXPECT_EQ(request->body(), body);
    EXPECT_EQ(request->body().data()[body.size()], '\0');
}

TEST(HttpFetch, silent_peer_keeps_the_request_in_progress_and_each_poll_returns_at_once)
{
    http_test_server server(http_test_reply{"", 0, serve_mode::reply_and_hold});
    auto request = fetch_start(server.url("/vr/version/"));
    ASSERT_NE(request, nullptr);
    // The slowest single poll is kept, as an average over 100 polls could hide one that blocks.
    auto slowest = steady::duration::zero();
    for (int frame = 0; frame < 100; frame++) {
        const auto start = steady::now();
        EXPECT_EQ(fetch_poll(*request), FETCH_IN_PROGRESS);
        slowest = std::max(slowest, steady::now() - start);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LT(slowest, 100ms);
    // Connecting and sending are finished by now, so the polls were waiting for the reply itself
    // and not for an earlier stage.
    EXPECT_FALSE(request->connecting);
    EXPECT_EQ(request->sent_bytes, request->request_text.size());
}

TEST(HttpFetch, endless_body_fails_at_the_response_cap_and_releases_the_buffer)
{
    http_test_server server(http_test_reply{"HTTP/1.0 200 OK\r\n\r\n", 0, serve_mode::endless_body});
    auto request = fetch_start(server.url("/serverlist.json"));
    ASSERT_NE(request, nullptr);
    std::size_t largest = 0;
    // The loop is written out because the buffer has to be measured between polls; its deadline
    // bounds the run if the cap is never reached.
    const auto end = steady::now() + 20s;
    while (fetch_poll(*request) == FETCH_IN_PROGRESS && steady::now() < end) {
        largest = std::max(largest, request->buffer.capacity());
        std::this_thread::sleep_for(100us);
    }
    EXPECT_EQ(request->state, FETCH_FAILED);
    // Capacity is measured, not size, since a growing vector may reserve more than it holds; twice
    // the cap is the most allowed.
    EXPECT_LE(largest, 2 * HTTP_RESPONSE_MAX);
    // A failed request must give its memory back at once, before it is freed; merely clearing the
    // vector would keep the capacity.
    EXPECT_EQ(request->buffer.capacity(), 0u);
}

TEST(HttpFetch, nobody_listening_fails)
{
    // The port comes from a server that has just run and been destroyed at the end of the block,
    // so nothing should be listening on it.
    int port;
    {
        http_test_server closed(http_test_reply{"HTTP/1.0 200 OK\r\n\r\n"});
        port = closed.port();
        auto request = fetch_start(closed.url("/"));
        ASSERT_NE(request, nullptr);
        poll_until_settled(*request);
    }
    auto request = fetch_start("http://127.0.0.1:" + std::to_string(port) + "/");
    // A refused connection may show up at once as a null request or only while polling; both count
    // as failure.
    if (request) {
        EXPECT_EQ(poll_until_settled(*request), FETCH_FAILED);
    }
}

} // namespace
