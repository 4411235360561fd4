// E-mail: messages composed and handed to an SMTP sink on loopback, To, Cc
// and Bcc in their places, and header texts with line breaks refused.
#include <gtest/gtest.h>

#include "SmtpSink.h"
#include "model/Settings.h"
#include "runner/SmtpMail.h"

using namespace Sprocklet;

namespace {

// Composes messages, sends them to an SMTP sink on loopback and checks what the sink recorded,
// with the envelope sender and recipients kept apart from headers and body. The first tests drive
// SmtpMail directly, with an endpoint built from the sink's port. The fixture tests go through
// EmailAccount objects held in a Settings tree, whose server text names the port of the fixture's
// own sink. A sink must have a port before an endpoint or account is made from it, and the refusal
// tests read its mail list to show that nothing arrived.
SmtpEndpoint Loopback(const SmtpSink& sink) {
    SmtpEndpoint server;
    server.host = "127.0.0.1";
    server.port = static_cast<uint16_t>(sink.Port());
    return server;
}

TEST(SmtpMail, ParsesServerNamesAndPorts) {
    // Without a port the result is 25, and a bracketed IPv6 host loses its brackets: "[::1]:587"
    // gives host "::1" and port 587. The refused rows include both sides of the valid port range,
    // 0 and 65536, and text after the digits.
    struct Row {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } rows[] = {
        {"mail.example.org", true, "mail.example.org", 25},
        {"mail.example.org:2525", true, "mail.example.org", 2525},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"[::1]", true, "::1", 25},
        {"[::1]:587", true, "::1", 587},
        {"", false, "", 0},
        {":25", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:25x", false, "", 0},
        {"host/path", false, "", 0},
        {"user@host", false, "", 0},
        {"[::1", false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SmtpEndpoint server;
        EXPECT_EQ(SmtpMail::ParseServer(row.text, server), row.ok);
        // Host and port are compared for accepted texts only, so the test leaves open what a
        // failed parse does to the endpoint.
        if (row.ok) {
            EXPECT_EQ(server.host, row.host);
            EXPECT_EQ(server.port, row.port);
        }
    }
}

TEST(SmtpMail, ExtractsAddressesFromLists) {
    // Commas and semicolons both separate entries, but a comma inside a quoted display name does
    // not: the "Doe, Jo" row yields two addresses, not three. Separators with nothing between them
    // yield no entry.
    struct Row {
        const char* list;
        std::vector<std::string> addresses;
    } rows[] = {
        {"", {}},
        {"a@x", {"a@x"}},
        {" a@x , b@y;c@z ", {"a@x", "b@y", "c@z"}},
        {"Ann <a@x>, \"Doe, Jo\" <j@y>", {"a@x", "j@y"}},
        {",;,", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        EXPECT_EQ(SmtpMail::Addresses(row.list), row.addresses);
    }
}

TEST(SmtpMail, DeliversToCcAndBccInTheirPlaces) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    MailMessage message;
    message.from = "ops@example.org";
    message.to = "ann@example.org, bob@example.org";
    message.cc = "Carol <carol@example.org>";
    message.bcc = "dave@example.org";
    message.subject = "Program restarted";
    // The body mixes LF, CRLF and a bare CR, and two of its lines begin with a dot. In SMTP a line
    // holding a single dot ends the data, so without dot doubling on the way out the message would
    // stop before "last".
    message.body = "line one\nline two\r\n.starts with a dot\n.\rlast";
    std::string reason;
    ASSERT_TRUE(SmtpMail::Send(Loopback(sink), message, &reason)) << reason;

    std::vector<SmtpSink::Mail> mails = sink.Mails();
    // An ASSERT, because mails[0] is read right after it and must exist.
    ASSERT_EQ(mails.size(), 1u);
    const SmtpSink::Mail& mail = mails[0];
    EXPECT_EQ(mail.from, "<ops@example.org>");
    // The envelope takes To, then Cc, then Bcc, as bare addresses in angle brackets; Carol's
    // display name stays in the Cc header only.
    EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"<ann@example.org>", "<bob@example.org>", "<carol@example.org>",
                                                   "<dave@example.org>"}));
    EXPECT_EQ(mail.Header("From"), "ops@example.org");
    EXPECT_EQ(mail.Header("To"), "ann@example.org, bob@example.org");
    EXPECT_EQ(mail.Header("Cc"), "Carol <carol@example.org>");
    EXPECT_EQ(mail.Header("Bcc"), "");
    // Searching the raw data catches a Bcc name leaking anywhere in the message, not just in a
    // header called Bcc.
    EXPECT_EQ(mail.data.find("dave"), std::string::npos);
    EXPECT_EQ(mail.Header("Subject"), "Program restarted");
    EXPECT_NE(mail.Header("Date"), "");
    // Each kind of line ending arrives as CRLF, one more is added after "last", and the leading
    // dots are single again.
    EXPECT_EQ(mail.Body(), "line one\r\nline two\r\n.starts with a dot\r\n.\r\nlast\r\n");
}

TEST(SmtpMail, EmptyCcAndBccGiveOnlyTheToRecipients) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    MailMessage message;
    message.from = "ops@example.org";
    message.to = "ann@example.org";
    // Only the first ten characters of the encoded subject are checked below, so how a long
    // subject is split into several words stays open.
    message.subject = "Grüße aus der Überwachung, ein längerer Betreff mit Umlauten äöü";
    message.body = "Übung";
    ASSERT_TRUE(SmtpMail::Send(Loopback(sink), message));
    std::vector<SmtpSink::Mail> mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].rcpt, (std::vector<std::string>{"<ann@example.org>"}));
    EXPECT_EQ(mails[0].Header("Cc"), "");
    // A subject beyond ASCII travels as encoded words.
    EXPECT_EQ(mails[0].Header("Subject").compare(0, 10, "=?UTF-8?B?"), 0);
    EXPECT_EQ(mails[0].Body(), "Übung\r\n");
}

TEST(SmtpMail, RefusesHeaderTextsWithLineBreaks) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    // CRLF, bare LF and bare CR all occur in the rows. Bcc is included although it never becomes a
    // header, because its addresses still go into the SMTP dialogue as recipients.
    struct Row {
        const char* field;
        std::string MailMessage::*member;
        const char* text;
    } rows[] = {
        {"To", &MailMessage::to, "ann@example.org\r\nBcc: eve@example.org"},
        {"Cc", &MailMessage::cc, "carol@example.org\nX-Injected: 1"},
        {"Bcc", &MailMessage::bcc, "dave@example.org\r\nRCPT TO:<eve@example.org>"},
        {"Subject", &MailMessage::subject, "Hello\r\nBcc: eve@example.org"},
        {"Subject", &MailMessage::subject, "Hello\rX: 1"},
        {"From", &MailMessage::from, "ops@example.org\r\nReply-To: eve@example.org"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        MailMessage message;
        message.from = "ops@example.org";
        message.to = "ann@example.org";
        message.subject = "s";
        // Replaces one field of an otherwise valid message, so the line break is the only possible
        // cause of the refusal.
        message.*row.member = row.text;
        std::string reason;
        EXPECT_FALSE(SmtpMail::Send(Loopback(sink), message, &reason));
        EXPECT_FALSE(reason.empty());
    }
    // The rows share one sink, so this single check covers all of them.
    EXPECT_TRUE(sink.Mails().empty());
}

TEST(SmtpMail, FailsWithoutARecipientSenderOrServer) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    // One message is changed step by step so that each Send lacks exactly one thing: the
    // recipient, then the sender, then the server.
    MailMessage message;
    message.from = "ops@example.org";
    EXPECT_FALSE(SmtpMail::Send(Loopback(sink), message));  // no recipient
    message.to = "ann@example.org";
    message.from = "";
    EXPECT_FALSE(SmtpMail::Send(Loopback(sink), message));  // no sender
    message.from = "ops@example.org";
    SmtpEndpoint none;
    EXPECT_FALSE(SmtpMail::Send(none, message));  // no server
    EXPECT_TRUE(sink.Mails().empty());
    // A port where nobody listens: refused, reported as a failure.
    SmtpEndpoint closed = Loopback(sink);
    {
        // This sink lives only to the end of the block; its port number outlives it in closed.
        SmtpSink other;
        closed.port = static_cast<uint16_t>(other.Port());
    }
    std::string reason;
    EXPECT_FALSE(SmtpMail::Send(closed, message, &reason));
    EXPECT_FALSE(reason.empty());
}

// A definition's settings with notification accounts, as the SendEmail
// action finds them.
class EmailAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(m_sink.Port(), 0);
        // The tree is hooked together before AddAccount runs, because AddAccount reaches the
        // account list through m_settings.
        m_settings = new Settings();
        Ref<Notifications> notifications = Notifications::Create(m_settings.Get());
        Ref<Accounts> accounts = Accounts::Create(notifications.Get());
        notifications->SetAccounts(accounts);
        m_settings->SetNotifications(notifications);
        // This account is of another kind but has the same name as m_upper, and it is added first,
        // so a lookup by name alone could return the wrong object.
        Ref<UserAccount> user = new UserAccount();
        user->Name = L"Ops@example.org";
        accounts->Add(Ref<AbstractAccount>(user));
        m_lower = AddAccount(L"ops@example.org");
        m_upper = AddAccount(L"Ops@example.org");
    }

    // Returns the same object it put into the list, so a test can still change it afterwards, as
    // the serverless case does.
    Ref<EmailAccount> AddAccount(const wchar_t* name) {
        Ref<EmailAccount> account = new EmailAccount();
        account->Name = name;
        account->SmtpServer = FromUtf8(("127.0.0.1:" + std::to_string(m_sink.Port())).c_str());
        m_settings->GetNotifications()->GetAccounts()->Add(Ref<AbstractAccount>(account));
        return account;
    }

    // Sets no From, since the sender comes from the account. Unused Cc and Bcc are passed as empty
    // strings, which must add no recipients.
    static MailHeaders Headers(const wchar_t* to, const wchar_t* cc, const wchar_t* bcc, const wchar_t* subject) {
        MailHeaders headers;
        headers.Set(L"To", to);
        headers.Set(L"Cc", cc);
        headers.Set(L"Bcc", bcc);
        headers.Set(L"Subject", subject);
        headers.Set(L"Message", L"The program was restarted.");
        return headers;
    }

    SmtpSink m_sink;
    Ref<Settings> m_settings;
    Ref<EmailAccount> m_lower;
    Ref<EmailAccount> m_upper;
};

TEST_F(EmailAccountTest, FindsAccountsByExactNameAndKind) {
    // Pointers are compared, which shows exactly which object was found and not merely one with a
    // fitting name.
    EXPECT_EQ(m_settings->FindEmailAccount(L"Ops@example.org").Get(), m_upper.Get());
    EXPECT_EQ(m_settings->FindEmailAccount(L"ops@example.org").Get(), m_lower.Get());
    EXPECT_FALSE(m_settings->FindEmailAccount(L"OPS@example.org"));
}

TEST_F(EmailAccountTest, SendsFromTheAccountWithToCcAndBcc) {
    MailHeaders headers = Headers(L"ann@example.org", L"carol@example.org", L"dave@example.org", L"Restarted");
    headers.Set(L"From", L"eve@example.org");  // the sender is always the account
    m_upper->Send(headers);
    m_lower->Send(Headers(L"bob@example.org", L"", L"", L"Only To"));

    std::vector<SmtpSink::Mail> mails = m_sink.Mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].from, "<Ops@example.org>");
    EXPECT_EQ(mails[0].Header("From"), "Ops@example.org");
    EXPECT_EQ(mails[0].rcpt,
              (std::vector<std::string>{"<ann@example.org>", "<carol@example.org>", "<dave@example.org>"}));
    EXPECT_EQ(mails[0].Header("To"), "ann@example.org");
    EXPECT_EQ(mails[0].Header("Cc"), "carol@example.org");
    EXPECT_EQ(mails[0].data.find("dave"), std::string::npos);
    // The From set above is dropped altogether, not moved to some other header.
    EXPECT_EQ(mails[0].data.find("eve"), std::string::npos);
    EXPECT_EQ(mails[0].Header("Subject"), "Restarted");
    EXPECT_EQ(mails[0].Body(), "The program was restarted.\r\n");

    EXPECT_EQ(mails[1].from, "<ops@example.org>");
    EXPECT_EQ(mails[1].rcpt, (std::vector<std::string>{"<bob@example.org>"}));
    EXPECT_EQ(mails[1].Header("Cc"), "");
}

TEST_F(EmailAccountTest, GivesUpSilentlyOnLineBreaksOrNoServer) {
    // These calls give the test no result to look at, so the evidence is the sink's count at the
    // end: five sends, one mail.
    m_upper->Send(Headers(L"ann@example.org", L"", L"", L"Hi\r\nBcc: eve@example.org"));
    m_upper->Send(Headers(L"ann@example.org\nX-Injected: 1", L"", L"", L"Hi"));
    Ref<EmailAccount> serverless = AddAccount(L"quiet@example.org");
    serverless->SmtpServer = L"";
    serverless->Send(Headers(L"ann@example.org", L"", L"", L"Hi"));
    // The account's name serves as the sender, so a line break in it would reach the From header.
    // The server is valid here, which leaves the name as the cause.
    Ref<EmailAccount> named = AddAccount(L"Ops Team\r\nX-Injected: 1 <ops@example.org>");
    named->Send(Headers(L"ann@example.org", L"", L"", L"Hi"));
    // Only the clean message that follows arrives.
    m_upper->Send(Headers(L"ann@example.org", L"", L"", L"Clean"));
    std::vector<SmtpSink::Mail> mails = m_sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header("Subject"), "Clean");
}

}  // namespace
