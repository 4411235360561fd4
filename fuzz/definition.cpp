// The definition loader: the bytes of a definition file as `sprocklet -i`
// reads them (and as stored definitions are read back), then the loaded
// definition written and read once more; and the install check of the same
// bytes, as a file and as a remote call's definition.
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "model/Definition.h"
#include "model/DefinitionCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
    Ref<Buffer<unsigned char>> bytes = new Buffer<unsigned char>(data, static_cast<uint32_t>(size));
    if (daemon->LoadFromSource(bytes) && daemon->GetDefinition()) {
        daemon->GetName();
        daemon->IsManagedService();
        TString<char> text = daemon->ToXML();
        Ref<Sprocklet::Daemon> again = new Sprocklet::Daemon();
        again->LoadFromSource(new Buffer<unsigned char>(reinterpret_cast<const unsigned char*>(text.GetString()),
                                                        text.GetLength()));
        Ref<Sprocklet::Daemon> clone = daemon->Clone();
    }
    for (auto root : {Sprocklet::DefinitionCheck::Root::Service, Sprocklet::DefinitionCheck::Root::Daemon}) {
        for (auto source : {XmlTextSource::kBytes, XmlTextSource::kCharacters}) {
            Sprocklet::DefinitionCheck check = Sprocklet::DefinitionCheck::Run(data, size, root, true, source);
            check.Format("fuzz", Sprocklet::DefinitionCheck::Where::LineAndColumn);
        }
    }
    kvfuzz::CheckXmlWalk(data, size);
    return 0;
}
