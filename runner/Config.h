// Config: the runner's configuration file "Sprocklet.cfg" in the folder of
// the runner's program file, shared by every runner service of the computer.
// It names the central server the services report to:
//   <Config><ServerAddress>https://127.0.0.1:1020</ServerAddress></Config>
// (the root name compared without regard to case; the address also read from
// an attribute of the root). ProcessService::LoadConfig finds, loads or
// creates it.
//
// Threads: read once by the service body at start, then only read.
#pragma once

#include "Framework/Serializable.h"

class Config : public SerializableObject {
    KV_DECLARE_CLASS(Config, SerializableObject)
public:
    static constexpr const char* kDefaultServerAddress = "https://127.0.0.1:1020";

    // ServerAddress is the default.
    Config() : ServerAddress(kDefaultServerAddress) {}

    // The child element "ServerAddress".
    void Save(TiXmlElement* element) override;
    // False for a null element; otherwise ServerAddress from the child
    // element or the attribute, empty when neither exists. True.
    bool Load(TiXmlElement* element) override;

    TString<char> GetServerAddress() const { return ServerAddress; }

    TString<char> ServerAddress;  // UTF-8: scheme, host and port
};
