/*
 * Runs one HTTP GET per request object as a small state machine that never waits on the socket,
 * though resolving the host name in fetch_start can take time. fetch_start splits the URL, begins
 * the connect and builds the request text. After that each fetch_poll call advances the request by
 * connecting, sending or receiving, as far as the socket allows at that moment. The peer closing
 * the connection marks the end of the response, and http_parse_response then turns the collected
 * bytes into status, headers and body. A request that has left FETCH_IN_PROGRESS is not touched
 * again by polling.
 */
#include "services/http.h"

#include "base/log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::string_view URL_SCHEME = "http://";
constexpr std::string_view HEADER_END = "\r\n\r\n";
constexpr std::string_view CONTENT_TYPE = "Content-Type: ";
constexpr std::string_view STATUS_VERSION = "HTTP/1.";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/1." digit, a space, exactly three digits, then the end or a space and the reason.
// A peer that answers anything else is not an HTTP/1 server whose body could be trusted.
bool status_line_parse(std::string_view line, int& status, std::string_view& reason)
{
    // STATUS_VERSION is 7 characters, so the code starts at 9 and ends before 12: in "HTTP/1.0 200
    // OK" the digit is at 7, a space at 8, the code at 9 to 11, a space at 12 and the reason from
    // 13.
    constexpr std::size_t code_start = STATUS_VERSION.size() + 2;
    constexpr std::size_t code_end = code_start + 3;
    // The length is tested before the indexed characters, so a short line is refused without being
    // read past its end.
    if (!line.starts_with(STATUS_VERSION) || line.size() < code_end || !is_digit(line[code_start - 2]) ||
        line[code_start - 1] != ' ')
        return false;
    const std::string_view code = line.substr(code_start, 3);
    if (!std::all_of(code.begin(), code.end(), is_digit))
        return false;
    if (line.size() > code_end && line[code_end] != ' ')
        return false;
    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    reason = line.size() > code_end ? line.substr(code_end + 1) : std::string_view{};
    return true;
}

// Resolves host and port (first result only) and starts a non-blocking connect.
int socket_connect(const http_url& url, std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found);
    if (error != 0 || !found) {
        log_warn_net("Could not resolve %s:%s: %s", url.host.c_str(), url.port.c_str(), gai_strerror(error));
        why = "host not found";
        return -1;
    }
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // The flag has to be set before connect, which would otherwise block until the peer answers.
    if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0) {
        // EINPROGRESS is the normal outcome here: the connect goes on in the background and
        // poll_connect picks up its result.
        if (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS && errno != EAGAIN) {
            why = std::strerror(errno);
            close(fd);
            fd = -1;
        }
    } else {
        why = std::strerror(errno);
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

// The zero timeout makes this a pure query; a failed poll and a socket with nothing to report both
// give 0.
short socket_events(int fd, short wanted)
{
    pollfd entry{fd, wanted, 0};
    return poll(&entry, 1, 0) > 0 ? entry.revents : 0;
}

// After a non-blocking connect this is where its outcome is found: 0 for success, otherwise the
// errno value connect would have given.
int socket_error(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

// Swapping with an empty vector gives the memory back at once, which clear() would not. The socket
// stays open until the request is destroyed.
void fail(http_request& request)
{
    request.state = FETCH_FAILED;
    std::vector<char>().swap(request.buffer);
}

// When an append does not fit, capacity becomes the larger of twice the old capacity and
// the needed size + 1 (the + 1 keeps room for the body's terminating NUL).
void buffer_append(std::vector<char>& buffer, const char* data, std::size_t size)
{
    const std::size_t needed = buffer.size() + size;
    // With 65536 bytes full and 4096 more arriving, needed is 69632, so the capacity doubles to
    // 131072.
    if (needed > buffer.capacity())
        buffer.reserve(std::max(buffer.capacity() * 2, needed + 1));
    buffer.insert(buffer.end(), data, data + size);
}

// False means either still pending or failed; fetch_poll returns the state, which tells the two
// apart. Error and hang-up events count as an answer too, since a refused connect may report only
// those.
bool poll_connect(http_request& request)
{
    if (!(socket_events(request.socket, POLLOUT) & (POLLOUT | POLLERR | POLLHUP)))
        return false;
    if (socket_error(request.socket) != 0) {
        fail(request);
        return false;
    }
    request.connecting = false;
    return true;
}

void poll_send(http_request& request)
{
    const std::string& text = request.request_text;
    while (request.sent_bytes < text.size()) {
        // The kernel may take only part of the text, so sent_bytes remembers where the next send
        // or the next poll goes on. MSG_NOSIGNAL turns a closed peer into an error return instead
        // of a SIGPIPE that would end the process.
        const ssize_t n =
            send(request.socket, text.data() + request.sent_bytes, text.size() - request.sent_bytes, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                fail(request);
            return;
        }
        request.sent_bytes += static_cast<std::size_t>(n);
    }
}

void poll_receive(http_request& request)
{
    char chunk[HTTP_RECEIVE_CHUNK];
    // Each read counts as a whole chunk however little it returned, so one poll makes at most 1
    // MiB / 4096 = 256 reads.
    for (std::size_t budget = 0; budget < HTTP_POLL_BUDGET; budget += sizeof chunk) {
        if (!(socket_events(request.socket, POLLIN) & (POLLIN | POLLERR | POLLHUP)))
            return;
        const ssize_t n = recv(request.socket, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                fail(request);
            return;
        }
        if (n == 0) {
            http_parse_response(request);
            return;
        }
        // The limit is tested before the append, so the buffer never holds more than
        // HTTP_RESPONSE_MAX received bytes.
        if (request.buffer.size() + static_cast<std::size_t>(n) > HTTP_RESPONSE_MAX) {
            log_warn("HTTP response larger than %zu bytes, dropped", HTTP_RESPONSE_MAX);
            fail(request);
            return;
        }
        buffer_append(request.buffer, chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

bool http_url_split(std::string_view url, http_url& out)
{
    if (!url.starts_with(URL_SCHEME))
        return false;
    url.remove_prefix(URL_SCHEME.size());
    // find_first_of gives npos when neither character occurs; min turns that into the end of the
    // text.
    const std::size_t host_end = std::min(url.find_first_of(":/"), url.size());
    if (host_end > HTTP_HOST_MAX)
        return false;
    out.host = url.substr(0, host_end);
    url.remove_prefix(host_end);
    out.port = "80";
    if (url.starts_with(':')) {
        url.remove_prefix(1);
        const std::size_t port_end = std::min(url.find('/'), url.size());
        if (port_end > HTTP_PORT_MAX)
            return false;
        out.port = url.substr(0, port_end);
        url.remove_prefix(port_end);
    }
    // A bare "http://host" asks for the root rather than sending an empty request target.
    out.path = url.empty() ? "/" : std::string(url);
    return true;
}

std::string http_request_text(const http_url& url)
{
    const bool default_port = url.port == "80";
    return "GET " + url.path + " HTTP/1.0\r\nHost: " + url.host + (default_port ? "" : ":") +
           (default_port ? "" : url.port) + "\r\n\r\n";
}

http_request::~http_request()
{
    if (socket >= 0)
        close(socket);
}

std::unique_ptr<http_request> fetch_start(std::string_view url, std::string* why)
{
    std::string reason = "not an address";
    http_url parts;
    int fd = -1;
    if (!http_url_split(url, parts))
        log_warn("Refusing URL %.*s", static_cast<int>(std::min<std::size_t>(url.size(), 300)), url.data());
    else
        fd = socket_connect(parts, reason);
    if (fd < 0) {
        if (why)
            *why = std::move(reason);
        return nullptr;
    }
    auto request = std::make_unique<http_request>();
    request->socket = fd;
    request->request_text = http_request_text(parts);
    request->buffer.reserve(HTTP_BUFFER_START);
    return request;
}

// A connect that completes goes on to sending in the same call, but receiving starts only with the
// poll after the last byte was sent.
int fetch_poll(http_request& request)
{
    if (request.state != FETCH_IN_PROGRESS)
        return request.state;
    if (request.connecting && !poll_connect(request))
        return request.state;
    if (request.sent_bytes < request.request_text.size()) {
        poll_send(request);
        return request.state;
    }
    poll_receive(request);
    return request.state;
}

void fetch_free(std::unique_ptr<http_request>& request)
{
    request.reset();
}

int http_parse_response(http_request& request)
{
    const std::string_view text(request.buffer.data(), request.buffer.size());
    const std::size_t header_end = text.find(HEADER_END);
    if (header_end == std::string_view::npos) {
        fail(request);
        return request.state;
    }
    const std::string_view header = text.substr(0, header_end);
    const std::string_view status_line = header.substr(0, header.find("\r\n"));
    std::string_view reason;
    if (!status_line_parse(status_line, request.status, reason)) {
        log_warn("Malformed HTTP status line: %.*s", static_cast<int>(std::min<std::size_t>(status_line.size(), 80)),
                 status_line.data());
        request.status = 0;
        fail(request);
        return request.state;
    }
    request.reason = reason.substr(0, HTTP_REASON_MAX);

    request.content_type.clear();
    const std::size_t type_start = header.find(CONTENT_TYPE);
    if (type_start != std::string_view::npos) {
        const std::string_view value = header.substr(type_start + CONTENT_TYPE.size());
        request.content_type = value.substr(0, std::min(value.find("\r\n"), HTTP_CONTENT_TYPE_MAX));
    }

    request.body_offset = header_end + HEADER_END.size();
    // The length is taken before the NUL is appended, so the terminator is not part of body().
    request.body_length = text.size() - request.body_offset;
    // This may move the buffer, so the views into it made above must not be used from here on.
    request.buffer.push_back('\0');
    // A complete answer outside 2xx, such as 404, also fails but keeps its status and buffer,
    // unlike the paths through fail().
    request.state = request.status >= 200 && request.status < 300 ? FETCH_DONE : FETCH_FAILED;
    return request.state;
}
