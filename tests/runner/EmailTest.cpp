// E-mail: messages composed and handed to an SMTP sink on loopback, To, Cc
// and Bcc in their places, and header texts with line breaks refused.
#include <gtest/gtest.h>

#include "SmtpSink.h"
#include "runner/SmtpMail.h"

using namespace Sprocklet;

namespace {

SmtpEndpoint Loopback(const SmtpSink& sink) {
    SmtpEndpoint server;
    server.host = "127.0.0.1";
    server.port = static_cast<uint16_t>(sink.Port());
    return server;
}

TEST(SmtpMail, ParsesServerNamesAndPorts) {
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
        if (row.ok) {
            EXPECT_EQ(server.host, row.host);
            EXPECT_EQ(server.port, row.port);
        }
    }
}

TEST(SmtpMail, ExtractsAddressesFromLists) {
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
    message.body = "line one\nline two\r\n.starts with a dot\n.\rlast";
    std::string reason;
    ASSERT_TRUE(SmtpMail::Send(Loopback(sink), message, &reason)) << reason;

    std::vector<SmtpSink::Mail> mails = sink.Mails();
    ASSERT_EQ(mails.size(), 1u);
    const SmtpSink::Mail& mail = mails[0];
    EXPECT_EQ(mail.from, "<ops@example.org>");
    EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"<ann@example.org>", "<bob@example.org>", "<carol@example.org>",
                                                   "<dave@example.org>"}));
    EXPECT_EQ(mail.Header("From"), "ops@example.org");
    EXPECT_EQ(mail.Header("To"), "ann@example.org, bob@example.org");
    EXPECT_EQ(mail.Header("Cc"), "Carol <carol@example.org>");
    EXPECT_EQ(mail.Header("Bcc"), "");
    EXPECT_EQ(mail.data.find("dave"), std::string::npos);
    EXPECT_EQ(mail.Header("Subject"), "Program restarted");
    EXPECT_NE(mail.Header("Date"), "");
    EXPECT_EQ(mail.Body(), "line one\r\nline two\r\n.starts with a dot\r\n.\r\nlast\r\n");
}

TEST(SmtpMail, EmptyCcAndBccGiveOnlyTheToRecipients) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
    MailMessage message;
    message.from = "ops@example.org";
    message.to = "ann@example.org";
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
        message.*row.member = row.text;
        std::string reason;
        EXPECT_FALSE(SmtpMail::Send(Loopback(sink), message, &reason));
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_TRUE(sink.Mails().empty());
}

TEST(SmtpMail, FailsWithoutARecipientSenderOrServer) {
    SmtpSink sink;
    ASSERT_GT(sink.Port(), 0);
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
        SmtpSink other;
        closed.port = static_cast<uint16_t>(other.Port());
    }
    std::string reason;
    EXPECT_FALSE(SmtpMail::Send(closed, message, &reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
