/*
 * Turns a mail message into SMTP text and hands it to a server through libcurl, which is loaded at
 * run time. Sending checks the header texts, sender, recipients and host before it touches the
 * library, then composes the whole message in memory and lets libcurl pull it through a read
 * callback. The recipients given to the server come from the parsed address lists, not from the
 * composed header, which is how blind copies stay out of the text. The loaded function table is
 * the only state shared between calls; each call has its own handle, recipient list and upload
 * position.
 */
#include "runner/SmtpMail.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/modules.h"

namespace Sprocklet {

namespace {

// Both limits are long because libcurl reads numeric options from a variable argument list as
// long. The total limit covers the connection phase too, so a connection that takes 30 seconds
// leaves 90 for the exchange.
const long kConnectTimeoutSeconds = 30;
const long kTotalTimeoutSeconds = 120;

// libcurl is loaded with the first mail, so a runner that sends none never
// maps it, nor the many libraries behind it. Its functions by pointer.
struct Curl {
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    // Being variadic, this converts nothing: each argument must already have the exact type its
    // option expects, hence the 1L values and the curl_off_t cast in Send.
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* handle);
    void (*easyCleanup)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* text);
    void (*slistFreeAll)(curl_slist* list);
};

// The library, loaded and initialised once; null when it cannot be loaded.
const Curl* LoadCurl() {
    // Initialising a local static runs the lambda once even when several threads send their first
    // mail together; the others wait for it. A null result is kept as well, so a failed load is
    // not tried again while the process lives.
    static const Curl* loaded = []() -> const Curl* {
        HMODULE library = LoadLibraryW(L"libcurl.so.4");
        if (!library) return nullptr;
        // Static, so that the pointer returned below stays valid after the lambda ends.
        static Curl c;
        auto get = [&](auto& fn, const char* name) {
            // decltype(fn) is a reference type here; the reference is stripped to cast to the
            // plain function pointer type of the member.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(library, name));
            return fn != nullptr;
        };
        // One missing function refuses the whole library, so callers holding a non-null table need
        // not test its members.
        if (!get(c.globalInit, "curl_global_init") || !get(c.easyInit, "curl_easy_init") ||
            !get(c.easySetopt, "curl_easy_setopt") || !get(c.easyPerform, "curl_easy_perform") ||
            !get(c.easyCleanup, "curl_easy_cleanup") || !get(c.easyStrerror, "curl_easy_strerror") ||
            !get(c.slistAppend, "curl_slist_append") || !get(c.slistFreeAll, "curl_slist_free_all"))
            return nullptr;
        c.globalInit(CURL_GLOBAL_DEFAULT);
        return &c;
    }();
    return loaded;
}

std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Tab and DEL count as not plain too, so a subject holding a tab is written encoded. An empty text
// is plain.
bool IsPlainAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes become four characters. Written as i + 2 < size, the test cannot wrap below zero
    // for an empty or very short input.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over, padded with zero bits and then '=' up to four characters:
    // "M" gives "TQ==", "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// A header text as it is written: as is when it is plain ASCII, else as
// Base64 encoded words of whole UTF-8 characters, folded onto continuation
// lines.
std::string EncodeHeaderText(const std::string& text) {
    if (IsPlainAscii(text)) return text;
    // A multiple of three, so a full chunk needs no padding. With the 12 characters around it, an
    // encoded word has 72, inside the 75 that RFC 2047 allows.
    const size_t kChunk = 45;  // 60 Base64 characters per encoded word
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start + kChunk < text.size() ? start + kChunk : text.size();
        // Never split a character: back up over continuation bytes.
        while (end < text.size() && end > start + 1 && (uint8_t(text[end]) & 0xc0) == 0x80) --end;
        // Mail readers drop the white space between adjacent encoded words, so the fold adds no
        // blank to the decoded text.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// RFC 5322 date in UTC, with English names whatever the locale.
std::string MailDate(time_t date) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm f;
    if (!gmtime_r(&date, &f)) return std::string();
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[f.tm_wday], f.tm_mday,
             kMonths[f.tm_mon], f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec);
    return text;
}

// The body with every line end (CRLF, CR or LF) as CRLF, ending in one.
std::string BodyLines(const std::string& body) {
    std::string out;
    out.reserve(body.size() + body.size() / 32 + 2);
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r') {
            // The LF of a CRLF pair is skipped here, otherwise the pair would count as two line
            // ends.
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    // An empty body also gets here and becomes a single CRLF.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// The read position in a message being sent. The text is borrowed, so it must outlive the
// transfer.
struct Upload {
    const std::string* text;
    size_t offset;
};

// Called by libcurl repeatedly, each time copying the next piece that fits its buffer. Once the
// text is used up it returns 0, which libcurl takes as the end of the data.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    Upload* upload = static_cast<Upload*>(user);
    size_t room = size * count;
    size_t left = upload->text->size() - upload->offset;
    size_t n = left < room ? left : room;
    memcpy(buffer, upload->text->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// A host name or address that can stand in the server's URL as it is.
bool IsUsableHost(const std::string& host) {
    if (host.empty()) return false;
    for (char c : host)
        if (c == '/' || c == '@' || c == '?' || c == '#' || c == '[' || c == ']' || static_cast<unsigned char>(c) <= ' ')
            return false;
    return true;
}

bool Fail(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
    return false;
}

}  // namespace

// A colon splits host from port only outside brackets, so "[::1]:2525" gives "::1" and 2525, while
// a bare "::1" has an empty host and is refused. An empty port, as in "mail:", keeps 25.
bool SmtpMail::ParseServer(const std::string& text, SmtpEndpoint& out) {
    std::string host;
    std::string port;
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        if (close == std::string::npos) return false;
        host = t.substr(1, close - 1);
        std::string rest = t.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else {
        size_t colon = t.find(':');
        host = t.substr(0, colon);
        if (colon != std::string::npos) port = t.substr(colon + 1);
    }
    if (!IsUsableHost(host)) return false;
    uint16_t number = 25;
    if (!port.empty()) {
        // Five digits at most keep the conversion far from overflow; the range check after it
        // catches values such as 70000.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long value = strtoul(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        number = static_cast<uint16_t>(value);
    }
    out.host = host;
    out.port = number;
    return true;
}

bool SmtpMail::IsSafeHeaderText(const std::string& text) {
    // The explicit length 3 puts the NUL into the set; built from the literal alone, the string
    // would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Splits on separators first, then reduces each piece to its address. Duplicates are kept, in list
// order.
std::vector<std::string> SmtpMail::Addresses(const std::string& list) {
    std::vector<std::string> out;
    std::string piece;
    bool quoted = false;
    int angle = 0;
    auto finish = [&out](const std::string& text) {
        std::string item = Trim(text);
        // The last '<' is taken, so one inside the display name before it does no harm. Without a
        // closing '>' the rest of the piece is the address.
        size_t open = item.rfind('<');
        if (open != std::string::npos) {
            size_t close = item.find('>', open);
            item = Trim(item.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
        }
        if (!item.empty()) out.push_back(item);
    };
    // Separators inside a quoted display name or an angle address do not
    // count ("Doe, Jo" <jo@x> is one mailbox).
    for (char c : list) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == '<') ++angle;
        // A stray '>' must not take the depth below zero, or the separators after it would no
        // longer split.
        if (!quoted && c == '>' && angle > 0) --angle;
        if (!quoted && angle == 0 && (c == ',' || c == ';')) {
            finish(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    finish(piece);
    return out;
}

// Checks nothing itself: Send has refused line breaks in the header fields before calling it.
std::string SmtpMail::Compose(const MailMessage& message, time_t date) {
    std::string text;
    text += "Date: " + MailDate(date) + "\r\n";
    text += "From: " + EncodeHeaderText(message.from) + "\r\n";
    if (!Trim(message.to).empty()) text += "To: " + message.to + "\r\n";
    if (!Trim(message.cc).empty()) text += "Cc: " + message.cc + "\r\n";
    text += "Subject: " + EncodeHeaderText(message.subject) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=UTF-8\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n";
    text += "\r\n";
    text += BodyLines(message.body);
    return text;
}

bool SmtpMail::Send(const SmtpEndpoint& server, const MailMessage& message, std::string* reason) {
    // Bcc is checked as well, though never written to the header, because its addresses go into
    // the SMTP commands.
    for (const std::string* field : {&message.from, &message.to, &message.cc, &message.bcc, &message.subject})
        if (!IsSafeHeaderText(*field)) return Fail(reason, "a header text holds a line break");
    std::vector<std::string> sender = Addresses(message.from);
    if (sender.size() != 1) return Fail(reason, "no single sender address");
    std::vector<std::string> recipients;
    for (const std::string* list : {&message.to, &message.cc, &message.bcc})
        for (const std::string& address : Addresses(*list)) recipients.push_back(address);
    if (recipients.empty()) return Fail(reason, "no recipient");
    if (!IsUsableHost(server.host)) return Fail(reason, "no usable server name");

    const Curl* c = LoadCurl();
    if (!c) return Fail(reason, "the mail library (libcurl) could not be loaded");
    CURL* curl = c->easyInit();
    if (!curl) return Fail(reason, "no transfer handle");

    // ParseServer strips the brackets from an IPv6 address; the URL needs them back to tell the
    // address from the port.
    bool v6 = server.host.find(':') != std::string::npos;
    std::string url = "smtp://" + (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
    std::string from = "<" + sender[0] + ">";
    struct curl_slist* rcpt = nullptr;
    for (const std::string& address : recipients) rcpt = c->slistAppend(rcpt, ("<" + address + ">").c_str());
    std::string text = Compose(message, time(nullptr));
    Upload upload{&text, 0};

    c->easySetopt(curl, CURLOPT_URL, url.c_str());
    c->easySetopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its time-outs, which would not work with several
    // threads sending.
    c->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxy settings from the environment are not applied.
    c->easySetopt(curl, CURLOPT_NOPROXY, "*");
    c->easySetopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    c->easySetopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    c->easySetopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    // libcurl does not copy this list, so it is freed only after the transfer.
    c->easySetopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    c->easySetopt(curl, CURLOPT_UPLOAD, 1L);
    c->easySetopt(curl, CURLOPT_READFUNCTION, &ReadUpload);
    c->easySetopt(curl, CURLOPT_READDATA, &upload);
    c->easySetopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));

    CURLcode result = c->easyPerform(curl);
    c->slistFreeAll(rcpt);
    c->easyCleanup(curl);
    // The error texts are constant strings of the library, so they can still be read after the
    // handle is gone.
    if (result != CURLE_OK) return Fail(reason, c->easyStrerror(result));
    return true;
}

}  // namespace Sprocklet
