// Exception: the framework's general error, a code and a message, thrown as a
// Ref<Exception>.
#pragma once

#include "Framework/String.h"

class Exception : public Object {
    KV_DECLARE_CLASS(Exception, Object)
public:
    Exception() : m_code(-1) {}
    Exception(int32_t code, const TString<wchar_t>& message) : m_code(code), m_message(message) {}

    static Ref<Exception> Create(int32_t code, const TString<wchar_t>& message) {
        return Ref<Exception>(new Exception(code, message));
    }
    // Throws Create(code, message).
    [[noreturn]] static void Throw(int32_t code, const TString<wchar_t>& message) { throw Create(code, message); }

    int32_t GetCode() const { return m_code; }
    const TString<wchar_t>& GetMessage() const { return m_message; }

    int32_t m_code;
    TString<wchar_t> m_message;
};
