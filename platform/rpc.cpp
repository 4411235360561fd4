/*
 * Makes random UUIDs, writes them as text and releases that text. The fields are filled so that
 * the printed digits follow the order of libuuid's bytes.
 */
#include "platform/rpc.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>

RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return RPC_S_OUT_OF_MEMORY;
    uuid_t bytes;
    uuid_generate_random(bytes);
    // The text form reads the first three fields as numbers, big-endian.
    uuid->Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (static_cast<DWORD>(bytes[1]) << 16) |
                  (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
    // Bytes 0x12 and 0x34 become 0x1234 whatever the host's byte order, and print as "1234".
    uuid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    uuid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
    if (!uuid || !text) return RPC_S_OUT_OF_MEMORY;
    // Room for 32 hex digits, 4 hyphens and the NUL; from malloc, since RpcStringFreeA releases it
    // with free.
    char* out = static_cast<char*>(malloc(37));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1, uuid->Data2, uuid->Data3,
             uuid->Data4[0], uuid->Data4[1], uuid->Data4[2], uuid->Data4[3], uuid->Data4[4], uuid->Data4[5],
             uuid->Data4[6], uuid->Data4[7]);
    *text = reinterpret_cast<RPC_CSTR>(out);
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
    if (text) {
        // free accepts null, so a second call on the cleared pointer does nothing.
        free(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}
