// Net::HTTP::MimeTypes: the process-wide table from a file extension (without
// its dot, exact case) to the content type sent with such a file. Complete
// before main runs and not changed afterwards; look-ups take its lock.
#pragma once

#include "Framework/HashTable.h"
#include "Framework/String.h"

namespace Net {
namespace HTTP {

using MimeTypeTable = HashTable<TString<wchar_t>, TString<wchar_t>, HashTableLocking>;

extern MimeTypeTable MimeTypes;

// Stores the 198 pairs into the table.
void InitMimeTypes(MimeTypeTable& table);

}  // namespace HTTP
}  // namespace Net
