// The text a log line gives of the error being handled, for each kind that
// the remote calls, the framework and the standard library throw.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Framework/Exception.h"
#include "net/CaughtError.h"
#include "net/NetError.h"
#include "net/http/HttpError.h"
#include "net/xmlrpc/Message.h"

namespace {

std::string Utf8(const TString<wchar_t>& text) {
    TString<char> u = text.ToUtf8();
    return u.GetString() ? u.GetString() : "";
}

TEST(CaughtError, EachKindOfErrorIsNamedWithItsOwnText) {
    struct Row {
        const char* kind;
        std::function<void()> raise;
        std::string expected;
    };
    const Row rows[] = {
        {"a fault", [] { throw Net::XMLRPC::Exception::Create(-32601, L"no such method"); },
         "fault -32601: no such method"},
        {"a network error", [] { Net::NetError::ThrowCode(L"Net::Socket::Connect", WSAECONNREFUSED); },
         Utf8(Net::NetError::Create(L"Net::Socket::Connect", WSAECONNREFUSED,
                                    Net::GetErrorText(WSAECONNREFUSED).GetString(), L"")
                  ->ToString())},
        {"an HTTP error", [] { throw Net::HTTP::HttpError::FromStatus(503); },
         Utf8(Net::HTTP::HttpError::FromStatus(503)->ToString())},
        {"the framework's exception", [] { Exception::Throw(5, L"denied"); }, "denied (5)"},
        {"a standard exception", [] { throw std::runtime_error("out of range"); }, "out of range"},
        {"anything else", [] { throw 42; }, "an unknown error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        std::string text;
        try {
            row.raise();
            FAIL() << "nothing was thrown";
        } catch (...) {
            text = Utf8(Net::CaughtErrorText());
        }
        EXPECT_EQ(text, row.expected);
    }
    // An HTTP error's text names its status, so the log tells them apart.
    EXPECT_NE(Utf8(Net::HTTP::HttpError::FromStatus(503)->ToString()).find("503"), std::string::npos);
    EXPECT_EQ(Utf8(Net::CaughtErrorText()), "no error");
}

}  // namespace
