// The runner's configuration file: see Config.h.
#include "runner/Config.h"

void Config::Save(TiXmlElement* element) { XmlWriteUtf8String(element, "ServerAddress", ServerAddress); }

bool Config::Load(TiXmlElement* element) {
    if (!element) return false;
    ServerAddress = XmlReadString(element, "ServerAddress", TString<wchar_t>()).ToUtf8();
    return true;
}
