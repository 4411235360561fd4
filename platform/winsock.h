// Windows Sockets on POSIX sockets: the start-up pair, the thread's last
// socket error with the WSA codes, and the few calls whose Linux form differs
// (closesocket, ioctlsocket). The other socket calls (socket, connect, bind,
// listen, accept, recv, send, recvfrom, sendto, setsockopt, getsockopt,
// getpeername, select, shutdown, gethostname) have the same names and are the
// POSIX ones; after a failed call WSAGetLastError gives its WSA code.
//
// A SOCKET holds a file descriptor; INVALID_SOCKET is all bits set. Writes to
// a closed peer never raise SIGPIPE: WSAStartup ignores that signal for the
// whole process (once), so a peer that goes away is an error code, not death.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/errors.h"

using SOCKET = uint64_t;
#define INVALID_SOCKET (~static_cast<SOCKET>(0))
#define SOCKET_ERROR (-1)
#define SD_BOTH SHUT_RDWR
#define MAKEWORD(lo, hi) (static_cast<WORD>((static_cast<BYTE>(lo)) | (static_cast<WORD>(static_cast<BYTE>(hi)) << 8)))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
};

// Always succeeds (0) and fills the record with the requested version. The
// first call ignores SIGPIPE for the process.
int WSAStartup(WORD version, WSADATA* data);
// Balances one WSAStartup; 0.
int WSACleanup();
// The WSA code of the thread's last failed socket call (from errno unless
// WSASetLastError stored one since).
int WSAGetLastError();
void WSASetLastError(int code);

// close(2) of the descriptor; 0 or SOCKET_ERROR.
int closesocket(SOCKET s);
// FIONREAD: bytes waiting into *argument; FIONBIO: non-blocking mode on when
// *argument is not 0, off otherwise. 0 or SOCKET_ERROR.
#ifndef FIONREAD
#define FIONREAD 0x541B
#endif
#ifndef FIONBIO
#define FIONBIO 0x5421
#endif
int ioctlsocket(SOCKET s, long command, uint32_t* argument);

// The number of WSAStartup calls not yet balanced (for tests).
int WSAStartupCount();
