// The fault of a call (or of the document a report carries) that the server
// refuses for its text: the system's message of its code (87, "The
// parameter is incorrect."; 1, "Incorrect function."), then where and why,
// as a compiler places its errors: "MESSAGE call:LINE:COLUMN: error:
// REASON" ("report:LINE:COLUMN" for a report's document; the place without
// LINE:COLUMN when the text as a whole is meant). Built here only, so that
// every such fault reads alike.
//
// Thread safety: pure function; any thread.
#pragma once

#include <string>

#include "Framework/String.h"
#include "net/xmlrpc/Message.h"
#include "server/net/TagWalk.h"

namespace Net {
namespace XMLRPC {

// what: "call" or "report"; line 0: no place in the text.
inline Ref<Exception> TextFault(DWORD code, const char* what, int line, int column, const std::string& reason) {
    std::string text = TString<wchar_t>(code, 0).ToUtf8().GetString();
    while (!text.empty() && Net::HTTP::IsXmlBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
    text += std::string(" ") + what;
    if (line > 0) text += ":" + std::to_string(line) + ":" + std::to_string(column);
    text += ": error: " + reason;
    return new Exception(code, FromUtf8(text.c_str()));
}

}  // namespace XMLRPC
}  // namespace Net
