// The RPC run time's UUID calls: UuidCreate (random UUIDs from libuuid) and
// their text form. Thread-safe.
#pragma once

#include "platform/types.h"

struct UUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using GUID = UUID;
using RPC_STATUS = LONG;
using RPC_CSTR = unsigned char*;

#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14

// A new random (version 4) UUID; RPC_S_OK.
RPC_STATUS UuidCreate(UUID* uuid);
// The 36-character lower-case text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in a
// new block freed with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
// Frees a block of UuidToStringA and clears the pointer; RPC_S_OK.
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);
