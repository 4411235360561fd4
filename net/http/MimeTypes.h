// Net::HTTP::MimeTypes: the process-wide table from a file extension (without
// its dot, exact case) to the content type sent with such a file. Filled on
// its first look-up and not changed afterwards (most programs that link the
// HTTP layer, such as a runner reporting to its server, never send a file,
// and the pairs take some 50 kB of heap); look-ups take its lock.
#pragma once

#include "Framework/HashTable.h"
#include "Framework/String.h"

namespace Net {
namespace HTTP {

using MimeTypeTable = HashTable<TString<wchar_t>, TString<wchar_t>, HashTableLocking>;

// The table's look-ups.
class MimeTypeView {
public:
    bool Lookup(const TString<wchar_t>& extension, TString<wchar_t>& type) const {
        return Table().Lookup(extension, type);
    }
    bool Contains(const TString<wchar_t>& extension) const { return Table().Contains(extension); }
    TString<wchar_t> Find(const TString<wchar_t>& extension) const { return Table().Find(extension); }
    uint32_t GetCount() const { return Table().GetCount(); }

private:
    static const MimeTypeTable& Table();
};

extern const MimeTypeView MimeTypes;

// Stores the 198 pairs into the table.
void InitMimeTypes(MimeTypeTable& table);

}  // namespace HTTP
}  // namespace Net
