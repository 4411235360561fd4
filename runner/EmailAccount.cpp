// The runner's sending operation of an e-mail account: the account's Name is
// the sender, its SmtpServer the server ("name" or "name:port"), and the
// header table gives the recipients, the subject and the body.
#include <string>

#include "model/Settings.h"
#include "runner/RunTime.h"
#include "runner/SmtpMail.h"

namespace Sprocklet {

namespace {

std::string Utf8(const TString<wchar_t>& text) {
    TString<char> bytes = text.ToUtf8();
    return std::string(bytes.GetString(), bytes.GetLength());
}

}  // namespace

// Sends one message or gives up silently: a missing or unusable server, a
// header text with a line break and a refusing server all lose the message
// without a log line, as the caller expects no answer.
void RunnerRunTime::EmailSend(EmailAccount& account, MailHeaders headers) {
    SmtpEndpoint server;
    if (!SmtpMail::ParseServer(Utf8(account.SmtpServer), server)) return;
    MailMessage message;
    message.from = Utf8(account.Name);
    message.to = Utf8(headers[L"To"]);
    message.cc = Utf8(headers[L"Cc"]);
    message.bcc = Utf8(headers[L"Bcc"]);
    message.subject = Utf8(headers[L"Subject"]);
    message.body = Utf8(headers[L"Message"]);
    SmtpMail::Send(server, message);
}

}  // namespace Sprocklet
