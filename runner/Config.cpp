// The runner's configuration file: see Config.h.
#include "runner/Config.h"

// Writes every setting, defaults included, under the names that Load reads.
void Config::Save(TiXmlElement* element) {
    XmlWriteUtf8String(element, "ServerAddress", ServerAddress);
    XmlWriteUtf8String(element, "TrustFile", TrustFile);
    XmlWriteUInt64(element, "LogLimit", LogLimit);
    XmlWriteULong(element, "LogFiles", LogFiles);
    XmlWriteULong(element, "RotatedFiles", RotatedFiles);
    XmlWriteULong(element, "RestartFloor", RestartFloor);
}

// A null element leaves all fields untouched; otherwise each field is overwritten, whatever it
// held before. A RestartFloor of 0 is kept, unlike a LogLimit or LogFiles of 0.
bool Config::Load(TiXmlElement* element) {
    if (!element) return false;
    ServerAddress = XmlReadString(element, "ServerAddress", TString<wchar_t>()).ToUtf8();
    TrustFile = XmlReadUtf8String(element, "TrustFile", TString<char>(kDefaultTrustFile));
    LogLimit = XmlReadUInt64(element, "LogLimit", kDefaultLogLimit);
    if (LogLimit == 0) LogLimit = kDefaultLogLimit;
    LogFiles = XmlReadULong(element, "LogFiles", kDefaultLogFiles);
    if (LogFiles == 0) LogFiles = 1;
    RotatedFiles = XmlReadULong(element, "RotatedFiles", kDefaultRotatedFiles);
    RestartFloor = XmlReadULong(element, "RestartFloor", kDefaultRestartFloor);
    return true;
}

// The parts are joined without adding a separator: "/opt/s/" and "a.crt" give "/opt/s/a.crt". The
// empty setting is tested first, since it would otherwise yield the folder itself.
TString<char> Config::GetTrustFile(const TString<char>& folder) const {
    if (TrustFile.IsEmpty()) return TString<char>();
    if (TrustFile.GetString()[0] == '/') return TrustFile;
    return folder + TrustFile;
}
