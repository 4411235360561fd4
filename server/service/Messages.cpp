// The central server's message table: see Messages.h.
#include "server/service/Messages.h"

namespace ServerMessages {

namespace {

struct Message {
    DWORD id;
    const wchar_t* text;
};

constexpr Message kMessages[] = {
    {CategorySystemEvents, L"System Events"},
    {0x20000002, L"Process Events"},
    {ServiceStarting, L"The service is starting."},
    {ServiceShuttingDown, L"The service is shutting down."},
};

}  // namespace

// Linear search where the first match wins. The text is a string literal, so it stays valid for
// the whole run and must not be freed.
const wchar_t* Text(DWORD id) {
    for (const Message& m : kMessages)
        if (m.id == id) return m.text;
    // An unknown id gives null.
    return nullptr;
}

}  // namespace ServerMessages
