// The central server's message table: the categories and event ids of the
// entries its service writes to the event log ("Sprocklet", source "SPKVS"),
// and their texts.
#pragma once

#include "platform/types.h"

namespace ServerMessages {

constexpr DWORD CategorySystemEvents = 0x20000001;
constexpr DWORD CategoryCount = 2;
constexpr DWORD ServiceStarting = 0x20000010;
constexpr DWORD ServiceShuttingDown = 0x20000013;

// The text of a message id, or null for an id the table does not hold.
const wchar_t* Text(DWORD id);

}  // namespace ServerMessages
