// Minimal non-blocking HTTP/1.0 GET client for the server browser's documents (server
// list, version, news): a request is started once and polled once per frame until the
// peer closes. Main thread only. Each request owns its TCP socket and receive buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum fetch_state { FETCH_IN_PROGRESS = 0, FETCH_DONE = 1, FETCH_FAILED = 2 };

constexpr std::size_t HTTP_HOST_MAX = 255;  // longer host names are refused
constexpr std::size_t HTTP_PORT_MAX = 15;
constexpr std::size_t HTTP_REASON_MAX = 1023;
constexpr std::size_t HTTP_CONTENT_TYPE_MAX = 255;
constexpr std::size_t HTTP_BUFFER_START = 64 * 1024;
constexpr std::size_t HTTP_RECEIVE_CHUNK = 4096;
// The documents are a few hundred KiB at most; a response that grows past this is cut off
// and fails, so a peer that never stops sending cannot take the memory with it.
constexpr std::size_t HTTP_RESPONSE_MAX = 16 * 1024 * 1024;
// A poll reads at most this much, so a fast sender cannot hold the frame loop in recv.
constexpr std::size_t HTTP_POLL_BUDGET = 1024 * 1024;

struct http_request {
    int state = FETCH_IN_PROGRESS;
    int status = 0;
    std::string reason;        // at most HTTP_REASON_MAX characters
    std::string content_type;  // at most HTTP_CONTENT_TYPE_MAX characters
    std::string request_text;
    // Response bytes as received; after a finished parse the body is NUL-terminated in it.
    std::vector<char> buffer;
    std::size_t body_offset = 0;
    std::size_t body_length = 0;

    int socket = -1;
    bool connecting = true;
    std::size_t sent_bytes = 0;  // of request_text; the request is sent when all of it is

    http_request() = default;
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;
    ~http_request();

    std::string_view body() const { return {buffer.data() + body_offset, body_length}; }
};

struct http_url {
    std::string host;
    std::string port;  // "80" when the URL names none
    std::string path;
};

// Splits "http://" host [":" port] path: the host runs to the first ":" or "/" and is at
// most HTTP_HOST_MAX characters, the port to the next "/" and at most HTTP_PORT_MAX.
bool http_url_split(std::string_view url, http_url& out);

// The request text: "GET path HTTP/1.0", then "Host: host[:port]" (no port when it is "80").
std::string http_request_text(const http_url& url);

// Starts "GET path" for an "http://host[:port]/path" URL; nullptr (logged) when the URL is
// not of that form, the host does not resolve or the socket cannot start connecting, with
// the reason in words in why when given ("host not found", say).
std::unique_ptr<http_request> fetch_start(std::string_view url, std::string* why = nullptr);

// Advances the request without blocking and returns its state (fetch_state).
int fetch_poll(http_request& request);

// Closes the socket and releases the buffers.
void fetch_free(std::unique_ptr<http_request>& request);

// Parses the received bytes once the peer has closed: status, reason, content type and
// body; sets and returns the state: failed without a header end or without a status line
// of "HTTP/1." digit, a space and a three-digit code (then the end or a space and the
// reason; status 0), finished for a 2xx code, failed otherwise. No socket use.
int http_parse_response(http_request& request);
