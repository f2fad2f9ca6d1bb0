// A server on 127.0.0.1 (free port) that takes one connection, reads the
// request header and answers it badly, for tests that a client turns each
// misbehaviour into a failed fetch rather than a hang or a crash. It gives
// up by itself after 20 seconds and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tsup {

enum class misbehaviour {
    close_at_once,   // closes without a byte of answer
    truncated_body,  // announces 100000 bytes, sends 14 and closes
    garbage,         // answers with no HTTP at all
    stall,           // answers nothing and holds the connection
    stall_in_body,   // sends the header and part of the body, then holds
    reset,           // resets the connection (RST) instead of answering
};

class one_shot_server {
public:
    explicit one_shot_server(misbehaviour how) : how_(how)
    {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::listen(listen_fd_, 1) == 0 && ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            ::pipe(wake_) == 0) {
            port_ = ntohs(a.sin_port);
            thread_ = std::thread([this] { run(); });
        }
    }
    ~one_shot_server()
    {
        if (thread_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
            thread_.join();
        }
        for (const int fd : {listen_fd_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    one_shot_server(const one_shot_server&) = delete;
    one_shot_server& operator=(const one_shot_server&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Waits (at most 20 s) until fd is readable or the test wakes us.
    bool wait_readable(int fd)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        return ::poll(p, 2, 20000) > 0 && (p[0].revents & (POLLIN | POLLHUP)) != 0 && (p[1].revents & POLLIN) == 0;
    }

    void send_text(int fd, const char* text)
    {
        [[maybe_unused]] const ssize_t n = ::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
    }

    // Holds the connection until the client closes it or the test ends.
    void hold(int fd)
    {
        char buf[1024];
        while (wait_readable(fd) && ::recv(fd, buf, sizeof(buf), 0) > 0) {
        }
    }

    void run()
    {
        if (!wait_readable(listen_fd_)) {
            return;
        }
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        // Read the request header.
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd)) {
            const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            request.append(buf, static_cast<size_t>(n));
        }
        switch (how_) {
        case misbehaviour::close_at_once:
            break;
        case misbehaviour::truncated_body:
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly the start");
            break;
        case misbehaviour::garbage:
            send_text(fd, "this is no HTTP\r\n\r\n");
            break;
        case misbehaviour::stall:
            hold(fd);
            break;
        case misbehaviour::stall_in_body:
            send_text(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"
                          "Content-Length: 100000\r\n\r\n#EXTM3U\n");
            hold(fd);
            break;
        case misbehaviour::reset: {
            const linger l = {1, 0};  // close() then sends RST
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            break;
        }
        }
        ::close(fd);
    }

    misbehaviour how_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = -1;
    std::thread thread_;
};

}  // namespace tsup
