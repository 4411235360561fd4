// SmtpMail: one plain-text e-mail handed to an SMTP server with libcurl.
//
// The message carries a sender, To and Cc recipients written into its header,
// Bcc recipients that are only given to the server, a subject and a body, all
// UTF-8. Header texts that hold a carriage return or line feed are refused:
// nothing is sent, so no text can add header lines of its own or commands of
// its own to the SMTP exchange.
//
// Thread safety: Send may run on several threads at once; each call has its
// own connection and blocks its thread for the whole exchange (bounded by
// the time-outs below).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Sprocklet {

struct MailMessage {
    std::string from;     // the sender: "a@b" or "Name <a@b>"
    std::string to;       // recipients, separated by ',' or ';'
    std::string cc;       // copy recipients, written into the header
    std::string bcc;      // blind-copy recipients, never written into it
    std::string subject;  // any UTF-8 text without CR or LF
    std::string body;     // plain text; line ends become CRLF
};

// Where the mail goes. The exchange is plain SMTP: the accounts carry no
// credentials and ask for no encryption.
struct SmtpEndpoint {
    std::string host;
    uint16_t port = 25;
};

class SmtpMail {
public:
    // "host", "host:port", "[v6 address]" or "[v6 address]:port"; false (and
    // out unchanged) for an empty host or a port that is not 1 to 65535.
    static bool ParseServer(const std::string& text, SmtpEndpoint& out);

    // Whether a text may go into a header field: no CR, no LF, no NUL.
    static bool IsSafeHeaderText(const std::string& text);

    // The mailbox addresses of a list: the pieces between ',' and ';',
    // trimmed, empty ones dropped, "Name <a@b>" reduced to "a@b".
    static std::vector<std::string> Addresses(const std::string& list);

    // The message text: Date, From, To, Cc (when not empty), Subject (encoded
    // when it is not plain ASCII), MIME headers, a blank line and the body
    // with CRLF line ends. Never contains Bcc.
    static std::string Compose(const MailMessage& message, time_t date);

    // Sends the message. False, with a reason in *reason when given, when a
    // header text is unsafe, there is no sender or no recipient, or the
    // server does not take the mail.
    static bool Send(const SmtpEndpoint& server, const MailMessage& message, std::string* reason = nullptr);
};

}  // namespace Sprocklet
