// A listening TCP socket on 127.0.0.1 at a free port: its port, the next
// connection accepted, and whether a connection is waiting to be accepted
// within a time (for tests that show that something does not connect).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

class LoopbackListener {
public:
    LoopbackListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd >= 0) close(fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    // True when a connection came (or comes within ms) to be accepted.
    bool Offered(int ms) const {
        pollfd waiting{fd, POLLIN, 0};
        return poll(&waiting, 1, ms) > 0;
    }

    int fd = -1;
    uint16_t port = 0;  // 0 when the socket could not be set up
};

// A loopback port that is free now (for a program that binds it moments
// later); 0 when none could be had.
inline uint16_t FreeLoopbackPort() { return LoopbackListener().port; }
