/*
 * Turns an HTTP status into a throwable error that carries a phrase, a reference to the status's
 * definition and, if given, the reply. FromStatus does the choosing: a table row when the status
 * is listed, otherwise the phrase of its hundred. FromResponse and the constructor that takes only
 * a code build on its result, while the constructor with a caller's reason takes just the
 * reference from the table.
 */
#include "net/http/HttpError.h"

namespace Net {
namespace HTTP {

namespace {

struct StatusRow {
    int code;
    const wchar_t* name;
    const wchar_t* section;
};

// The phrases match those of GetStatusText in Message.cpp, which supplies the status line of a
// written reply. Change both together, or an error and its reply name the same status differently.
const StatusRow kStatuses[] = {
    {100, L"Continue", L"10.1.1"},
    {101, L"Switching Protocols", L"10.1.2"},
    {200, L"OK", L"10.2.1"},
    {201, L"Created", L"10.2.2"},
    {202, L"Accepted", L"10.2.3"},
    {203, L"Non-Authoritative Information", L"10.2.4"},
    {204, L"No Content", L"10.2.5"},
    {205, L"Reset Content", L"10.2.6"},
    {206, L"Partial Content", L"10.2.7"},
    {300, L"Multiple Choices", L"10.3.1"},
    {301, L"Moved Permanently", L"10.3.2"},
    {302, L"Found", L"10.3.3"},
    {303, L"See Other", L"10.3.4"},
    {304, L"Not Modified", L"10.3.5"},
    {305, L"Use Proxy", L"10.3.6"},
    {307, L"Temporary Redirect", L"10.3.8"},
    {400, L"Bad Request", L"10.4.1"},
    {401, L"Unauthorized", L"10.4.2"},
    {402, L"Payment Required", L"10.4.3"},
    {403, L"Forbidden", L"10.4.4"},
    {404, L"Not Found", L"10.4.5"},
    {405, L"Method Not Allowed", L"10.4.6"},
    {406, L"Not Acceptable", L"10.4.7"},
    {407, L"Proxy Authentication Required", L"10.4.8"},
    {408, L"Request Time-out", L"10.4.9"},
    {409, L"Conflict", L"10.4.10"},
    {410, L"Gone", L"10.4.11"},
    {411, L"Length Required", L"10.4.12"},
    {412, L"Precondition Failed", L"10.4.13"},
    {413, L"Request Entity Too Large", L"10.4.14"},
    {414, L"Request-URI Too Large", L"10.4.15"},
    {415, L"Unsupported Media Type", L"10.4.16"},
    {416, L"Requested range not satisfiable", L"10.4.17"},
    {417, L"Expectation Failed", L"10.4.18"},
    {500, L"Internal Server Error", L"10.5.1"},
    {501, L"Not Implemented", L"10.5.2"},
    {502, L"Bad Gateway", L"10.5.3"},
    {503, L"Service Unavailable", L"10.5.4"},
    {504, L"Gateway Time-out", L"10.5.5"},
    {505, L"HTTP Version not supported", L"10.5.6"},
};

// The result points into the static table, so it stays valid and is not to be freed; null means
// the status is not listed.
const StatusRow* FindStatus(int code) {
    for (const StatusRow& row : kStatuses)
        if (row.code == code) return &row;
    return nullptr;
}

TString<wchar_t> Link(const wchar_t* section) {
    return TString<wchar_t>::Formatted(L"http://www.w3.org/Protocols/rfc2616/rfc2616-sec10.html#sec%ls", section);
}

// The class of a status the table does not name: its phrase and the section
// that introduces the class.
void ClassOf(int code, const wchar_t*& name, const wchar_t*& section) {
    // Integer division picks the class: 418 / 100 is 4, "Client Error". Every branch sets both
    // outputs, since FromStatus passes them in uninitialized.
    switch (code / 100) {
        case 1: name = L"Informational"; section = L"10.1"; break;
        case 2: name = L"Successful"; section = L"10.2"; break;
        case 3: name = L"Redirection"; section = L"10.3"; break;
        case 4: name = L"Client Error"; section = L"10.4"; break;
        case 5: name = L"Server Error"; section = L"10.5"; break;
        default: name = L"Unknown Status"; section = L"10"; break;
    }
}

}  // namespace

HttpError::HttpError(int code, const wchar_t* reason, const wchar_t* text, Ref<Response> response)
    : NetError(L"HTTP", code, reason, text), m_response(response) {}

// FromStatus uses the private four-argument constructor, so this does not call itself.
HttpError::HttpError(int code) : NetError(L"HTTP", code, L"", L"") {
    Ref<HttpError> e = FromStatus(code);
    m_name = e->m_name;
    m_text = e->m_text;
    m_response = new Response(code);
}

HttpError::HttpError(int code, const wchar_t* reason, Ref<Response> response)
    : NetError(L"HTTP", code, reason, L""), m_response(response) {
    // Only the reference comes from the table; the caller's reason stays. An unlisted status gets
    // no class section here, unlike in FromStatus.
    if (const StatusRow* row = FindStatus(code)) m_text = Link(row->section);
}

HttpError::~HttpError() { m_response = Ref<Response>(); }

bool HttpError::IsKnownStatus(int status) { return FindStatus(status) != nullptr; }

Ref<HttpError> HttpError::FromStatus(int status) {
    const wchar_t* name;
    const wchar_t* section;
    if (const StatusRow* row = FindStatus(status)) {
        name = row->name;
        section = row->section;
    } else {
        ClassOf(status, name, section);
    }
    // The string made by Link lives until this whole expression ends, so its pointer holds
    // throughout the constructor call.
    return Ref<HttpError>(new HttpError(status, name, Link(section).GetString(), Ref<Response>()));
}

Ref<HttpError> HttpError::FromResponse(Ref<Response> response) {
    // A missing reply counts as status 0, which ends as "Unknown Status".
    int status = response ? static_cast<int>(response->m_status) : 0;
    Ref<HttpError> e = FromStatus(status);
    // An unlisted 429 with the reason "Too Many Requests" shows that instead of "Client Error";
    // the reference still leads to section 10.4.
    if (response && !IsKnownStatus(status) && !response->m_reason.IsEmpty()) e->m_name = response->m_reason.ToWide();
    e->m_response = response;
    return e;
}

Authenticate::Authenticate(const char* realm) : HttpError(401, L"Unauthorized", Ref<Response>()), m_realm(realm) {}

}  // namespace HTTP
}  // namespace Net
