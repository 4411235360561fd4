// The module's one export. The server (server/net/Handlers.cpp) calls it for
// every request with the requested file name, itself as host and the address
// of an empty app reference; it stores a new Services object there with one
// reference, the caller's.
#include "webapp/Services.h"

extern "C" __attribute__((visibility("default"))) bool AppLoader(const wchar_t*, Net::HTTP::AppHost* host,
                                                                 Object** app) {
    if (!app) return false;
    Services* made = new Services(host);
    made->AddRef();
    *app = made;
    return true;
}
