// Config: the runner's configuration file "Sprocklet.cfg" in the folder of
// the runner's program file, shared by every runner service of the computer.
// It names the central server the services report to, and the file of
// certificates the runner trusts for it besides the system's own (the local
// central server writes its certificate there):
//   <Config><ServerAddress>https://127.0.0.1:1020</ServerAddress>
//           <TrustFile>kestrevane.crt</TrustFile></Config>
// (the root name compared without regard to case; each setting also read
// from an attribute of the root). ProcessService::LoadConfig finds, loads or
// creates it.
//
// Threads: read once by the service body at start, then only read.
#pragma once

#include "Framework/Serializable.h"

class Config : public SerializableObject {
    KV_DECLARE_CLASS(Config, SerializableObject)
public:
    static constexpr const char* kDefaultServerAddress = "https://127.0.0.1:1020";
    // The certificate the local central server writes beside the programs.
    static constexpr const char* kDefaultTrustFile = "kestrevane.crt";

    // ServerAddress and TrustFile are the defaults.
    Config() : ServerAddress(kDefaultServerAddress), TrustFile(kDefaultTrustFile) {}

    // The child elements "ServerAddress" and "TrustFile".
    void Save(TiXmlElement* element) override;
    // False for a null element; otherwise ServerAddress from the child
    // element or the attribute, empty when neither exists, and TrustFile
    // likewise, the default when neither exists. True.
    bool Load(TiXmlElement* element) override;

    TString<char> GetServerAddress() const { return ServerAddress; }
    // The trust file's full path: a relative setting is taken in folder (the
    // runner's program folder, ending with '/'); empty for an empty setting.
    TString<char> GetTrustFile(const TString<char>& folder) const;

    TString<char> ServerAddress;  // UTF-8: scheme, host and port
    TString<char> TrustFile;      // UTF-8 path of PEM certificates
};
