// Config: the runner's configuration file "Sprocklet.cfg" in the folder of
// the runner's program file, shared by every runner service of the computer.
// It names the central server the services report to, the file of
// certificates the runner trusts for it besides the system's own (the local
// central server writes its certificate there), and how large each
// service's log may grow (LogLimit, bytes) and how many files of it are kept
// (LogFiles, the current one included) as it is rotated, and how many of the
// archives that the rotation rules of a definition make of one output file
// are kept (RotatedFiles; 0: all), and the restart floor: how soon after
// its last start a program that ended at once may be started again
// (RestartFloor, milliseconds):
//   <Config><ServerAddress>https://127.0.0.1:1020</ServerAddress>
//           <TrustFile>kestrevane.crt</TrustFile>
//           <LogLimit>10485760</LogLimit><LogFiles>5</LogFiles>
//           <RotatedFiles>20</RotatedFiles>
//           <RestartFloor>1000</RestartFloor></Config>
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

    // A service's log: 10 MB a file, five files.
    static constexpr uint64_t kDefaultLogLimit = 10ull * 1024 * 1024;
    static constexpr uint32_t kDefaultLogFiles = 5;
    // The archives of one output file: twenty.
    static constexpr uint32_t kDefaultRotatedFiles = 20;
    // A program that ends at once is started again once a second at most.
    static constexpr uint32_t kDefaultRestartFloor = 1000;

    // Every setting its default.
    Config() : ServerAddress(kDefaultServerAddress), TrustFile(kDefaultTrustFile) {}

    // The child elements "ServerAddress", "TrustFile", "LogLimit",
    // "LogFiles", "RotatedFiles" and "RestartFloor".
    void Save(TiXmlElement* element) override;
    // False for a null element; otherwise ServerAddress from the child
    // element or the attribute, empty when neither exists, and the others
    // likewise, each its default when neither exists (a LogLimit of 0 is
    // taken as the default: a log never goes unbounded; LogFiles 0 as 1;
    // RotatedFiles 0 stays 0, which keeps every archive).
    // True.
    bool Load(TiXmlElement* element) override;

    TString<char> GetServerAddress() const { return ServerAddress; }
    // The trust file's full path: a relative setting is taken in folder (the
    // runner's program folder, ending with '/'); empty for an empty setting.
    TString<char> GetTrustFile(const TString<char>& folder) const;

    TString<char> ServerAddress;  // UTF-8: scheme, host and port
    TString<char> TrustFile;      // UTF-8 path of PEM certificates
    uint64_t LogLimit = kDefaultLogLimit;  // bytes a log file may hold
    uint32_t LogFiles = kDefaultLogFiles;  // log files kept, the current one included
    uint32_t RotatedFiles = kDefaultRotatedFiles;  // archives kept of one output file; 0: all
    uint32_t RestartFloor = kDefaultRestartFloor;  // milliseconds from a start to the next, at least
};
