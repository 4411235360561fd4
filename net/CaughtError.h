// The text of the error being handled, for a log line: what a remote call
// throws (a fault, an HTTP or network error) and what the framework and the
// standard library throw.
#pragma once

#include "Framework/String.h"

namespace Net {

// "fault CODE: TEXT" for a fault, "WHERE: NAME (CODE)" for an HTTP or
// network error, the message of the framework's exception, what() of a
// standard exception, "an unknown error" for anything else. Called within a
// catch block (elsewhere: "no error").
TString<wchar_t> CaughtErrorText();

}  // namespace Net
