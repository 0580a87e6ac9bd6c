// A small HTTP server for the tests, on 127.0.0.1 at a free port. It serves its
// connections one after the other: reads a request, asks the test what to answer and
// sends it (piece by piece when asked), then closes, holds the connection open, or streams
// body bytes until the client goes away. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Picks what happens to the connection once the reply bytes are out. reply_and_hold keeps it open
// until the server object is destroyed, and because one thread serves everything, no later
// connection is accepted meanwhile.
enum class serve_mode { reply_and_close, reply_and_hold, endless_body };

// The bytes go out exactly as given, so the responder writes the status line, headers and blank
// line itself. With piece_size 3, a reply of 10 bytes leaves as 3, 3, 3 and 1.
struct http_test_reply {
    std::string bytes;
    std::size_t piece_size = 0;  // 0: all at once; else pieces 1 ms apart
    serve_mode mode = serve_mode::reply_and_close;
};

class http_test_server {
public:
    using responder = std::function<http_test_reply(const std::string& request)>;

    // Port 0, left by the zeroed address, lets the system choose a free port. The thread starts
    // last because it uses the listener and everything set up before it.
    explicit http_test_server(responder respond, int connections = 1)
        : respond_(std::move(respond)), connections_(connections)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        // getsockname has replaced the 0 in address with the port really bound, in network byte
        // order.
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // The same reply to every request.
    explicit http_test_server(http_test_reply reply, int connections = 1)
        : http_test_server([reply](const std::string&) { return reply; }, connections)
    {
    }

    // The order matters: the flag ends the thread's waits, the join waits until it has stopped
    // using the listener, and only then is the descriptor closed.
    ~http_test_server()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return "http://" + host() + path; }

    // Every request received so far, in order.
    std::vector<std::string> requests()
    {
        std::scoped_lock hold(lock_);
        return requests_;
    }

private:
    using steady = std::chrono::steady_clock;

    // Polls in slices of 10 ms so that a raised stop_ is noticed quickly even within a long limit.
    // True also covers a hang-up or socket error, which the following recv or send then reports.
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
        // Ends after connections_ clients or when none arrives for 10 seconds.
        for (int served = 0; served < connections_ && wait_for(listener_, POLLIN, std::chrono::seconds(10)); served++) {
            const int peer = accept(listener_, nullptr, nullptr);
            const std::string request = read_request(peer);
            {
                std::scoped_lock hold(lock_);
                // Recorded before the reply is sent, so a client that has its answer already finds
                // its request in requests().
                requests_.push_back(request);
            }
            // The responder runs on the server thread, so state it shares with the test needs its
            // own synchronisation.
            answer(peer, respond_(request));
            close(peer);
        }
    }

    // Reads up to the blank line after the headers and does not wait for a body; body bytes that
    // arrive in the same read are kept. On a close, error or timeout it returns what has come so
    // far, perhaps nothing.
    std::string read_request(int peer)
    {
        std::string request;
        char chunk[512];
        const auto end = steady::now() + std::chrono::seconds(5);
        while (steady::now() < end && wait_for(peer, POLLIN, std::chrono::seconds(5))) {
            const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<std::size_t>(n));
            // Searches the whole request, since the four bytes can be split between two reads.
            if (request.find("\r\n\r\n") != std::string::npos)
                break;
        }
        return request;
    }

    void answer(int peer, const http_test_reply& reply)
    {
        const std::size_t piece = reply.piece_size ? reply.piece_size : std::max<std::size_t>(reply.bytes.size(), 1);
        for (std::size_t i = 0; i < reply.bytes.size(); i += piece) {
            send_all(peer, reply.bytes.substr(i, piece));
            if (reply.piece_size)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reply.mode == serve_mode::endless_body)
            stream_endlessly(peer);
        if (reply.mode == serve_mode::reply_and_hold)
            while (!stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // send may accept only part of the data, so it repeats from the first unsent byte. False means
    // the client is gone, reads nothing for two seconds, or the server is stopping.
    bool send_all(int peer, const std::string& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (!wait_for(peer, POLLOUT, std::chrono::seconds(2)))
                return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the test program.
            const ssize_t n = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Body bytes until the client closes, for at most 64 MiB.
    void stream_endlessly(int peer)
    {
        const std::string filler(64 * 1024, 'x');
        for (std::size_t sent = 0; !stop_ && sent < 64u * 1024 * 1024; sent += filler.size())
            if (!send_all(peer, filler))
                return;
    }

    responder respond_;
    int connections_;
    int listener_ = -1;
    int port_ = 0;
    // Written by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> stop_ = false;
    // Guards requests_, which the server thread appends to while the test copies it.
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
