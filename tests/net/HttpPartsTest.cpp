// The HTTP building blocks without a network: header fields, cookies,
// Basic credentials, URLs and percent coding, status errors, MIME types,
// dates and hexadecimal sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/http/HttpError.h"
#include "net/http/MimeTypes.h"

using namespace Net::HTTP;

namespace {
// The size of the Data leaves out the terminating zero: the 23 characters of the partial block
// below give a GetSize() of 23.
Ref<Data> Bytes(const char* text) { return Ref<Data>(new Data(text)); }
// The length is passed explicitly, so the bytes need no terminating zero. After a successful
// Header::Parse this is whatever follows the blank line.
std::string Rest(Ref<Data> d) { return std::string(reinterpret_cast<const char*>(d->GetBytes()), d->GetSize()); }
}  // namespace

TEST(Header, FieldsValuesAndFormat) {
    Ref<Header> h(new Header());
    // Copied into a std::string because the TString that Format() returns is a temporary, gone at
    // the end of the statement.
    std::string fresh = h->Format().GetString();
    EXPECT_EQ(fresh.rfind("Date: ", 0), 0u);
    EXPECT_EQ(fresh.find("\r\n"), fresh.size() - 4);  // one line, then the blank line

    // The literal 0 has to arrive as a number. Taken as a null pointer it would mean removal, as
    // with nullptr at the end of this test, and the line "Content-Length: 0" expected below would
    // be missing.
    h->AddField("Content-Length", 0);
    h->AddField("Accept", "a/b");
    // Joins the existing "Accept" field, since names match in any case. GetValues then returns
    // both values, while the field keeps the spelling it was first added with.
    h->AddField("accept", "c/d");
    h->AddField("X-Own", "mine");
    // An empty value is still a value: the field stays and prints with nothing after the blank,
    // unlike a null value, which removes it.
    h->AddField("Content-Type", "");
    EXPECT_EQ(h->GetValues("ACCEPT").GetCount(), 2u);
    EXPECT_STREQ(h->GetField("accept")->GetName().GetString(), "Accept");
    EXPECT_STREQ(h->GetValue("x-own").GetString(), "mine");
    std::string text = h->Format().GetString();
    EXPECT_NE(text.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("Accept: a/b\r\n"), std::string::npos);
    EXPECT_EQ(text.find("c/d"), std::string::npos);  // only the first value
    EXPECT_EQ(text.find("X-Own"), std::string::npos);  // not in the written list
    EXPECT_NE(text.find("Content-Type: \r\n"), std::string::npos);
    // The fixed order: Date before Content-Length before Accept.
    EXPECT_LT(text.find("Date:"), text.find("Content-Length:"));
    EXPECT_LT(text.find("Content-Length:"), text.find("Accept:"));
    // A null value deletes the field, and the call returns an empty reference because there is no
    // field left to hand back.
    EXPECT_FALSE(h->AddField("X-Own", nullptr));
    EXPECT_FALSE(h->GetField("X-Own"));
}

TEST(Header, ParseCompleteAndIncompleteBlocks) {
    // The last line is complete but the blank line is not there yet. Parse returns null and must
    // leave the data as it was, here all 23 bytes, so that nothing of the block is lost.
    Ref<Data> partial = Bytes("HTTP/1.1 200 OK\r\nA: 1\r\n");
    EXPECT_FALSE(Header::Parse(partial));
    EXPECT_EQ(partial->GetSize(), 23u);
    // Bare line feeds do not end a block, even two in a row; the full "\r\n\r\n" is needed.
    Ref<Data> lfOnly = Bytes("HTTP/1.1 200 OK\nA: 1\n\n");
    EXPECT_FALSE(Header::Parse(lfOnly));
    // One byte short of the end mark. The lone "\r" must not be taken for the blank line.
    Ref<Data> crWithoutLf = Bytes("HTTP/1.1 200 OK\r\nA: 1\r\n\r");
    EXPECT_FALSE(Header::Parse(crWithoutLf));

    // On success Parse removes the block and its blank line from the data, leaving "BODY". The
    // credentials decode to "user:pa:ss", which splits at the first colon, so a password may
    // contain colons itself.
    Ref<Data> full = Bytes(
        "HTTP/1.1 200 OK\r\nServer: x\r\nNoSpace:y1\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n"
        "Authorization: basic dXNlcjpwYTpzcw==\r\n\r\nBODY");
    Ref<Header> h = Header::Parse(full);
    ASSERT_TRUE(h);
    EXPECT_EQ(Rest(full), "BODY");
    EXPECT_STREQ(h->GetValue("server").GetString(), "x");
    EXPECT_STREQ(h->GetValue("NoSpace").GetString(), "1");  // the character after ':' is skipped
    EXPECT_EQ(h->m_setCookies->GetCount(), 2u);
    std::string text = h->Format().GetString();
    // Each Set-Cookie gets a line of its own, in the order of arrival and with its attributes.
    // Position 0 also shows that no Date line is put in front of a parsed header's cookies.
    EXPECT_EQ(text.find("Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n"), 0u);
    ASSERT_TRUE(h->m_authorization);
    EXPECT_STREQ(h->m_authorization->GetUserName().GetString(), "user");
    EXPECT_STREQ(h->m_authorization->GetPassword().GetString(), "pa:ss");
}

// A few fields and a great many (past the point where the header also
// indexes them by name) behave alike: any case finds a field, repeated lines
// gather under the first line's name, a removed field is gone from lookups
// and from the printed block, and the written fields keep the fixed order.
TEST(Header, FieldLookupsAlikeForFewAndManyFields) {
    for (int extra : {0, 5, 40, 300}) {
        SCOPED_TRACE(extra);
        std::string block = "POST / HTTP/1.1\r\nhost: h\r\nX-Twice: 1\r\n";
        for (int i = 0; i < extra; ++i) block += "X-Extra-" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
        // The second X-Twice line comes after all the extra fields and in another case, so joining
        // it to the first one has to work across however many fields lie between.
        block += "x-TWICE: 2\r\nContent-Type: text/xml\r\nAccept: */*\r\nCookie: a=1; b=2\r\n\r\nBODY";
        Ref<Data> data = Bytes(block.c_str());
        Ref<Header> h = Header::Parse(data);
        ASSERT_TRUE(h);
        EXPECT_EQ(Rest(data), "BODY");
        EXPECT_STREQ(h->GetHost().GetString(), "h");
        EXPECT_STREQ(h->GetField("HOST")->GetName().GetString(), "host");
        TStrings<char> twice = h->GetValues("x-twice");
        ASSERT_EQ(twice.GetCount(), 2u);
        EXPECT_STREQ(twice[0].GetString(), "1");
        EXPECT_STREQ(twice[1].GetString(), "2");
        EXPECT_STREQ(h->GetField("X-TWICE")->GetName().GetString(), "X-Twice");
        for (int i = 0; i < extra; ++i) {
            std::string name = "x-extra-" + std::to_string(i), value = "v" + std::to_string(i);
            ASSERT_STREQ(h->GetValue(name.c_str()).GetString(), value.c_str());
        }
        // A prefix of existing names is not a match; the whole name has to agree.
        EXPECT_FALSE(h->GetField("X-Extra-"));
        ASSERT_TRUE(h->m_cookies->Get(TString<char>("b")));
        EXPECT_STREQ(h->m_cookies->Get(TString<char>("b"))->GetValue().GetString(), "2");

        // Removal ignores case as lookup does: the block spelled this field "Content-Type".
        EXPECT_FALSE(h->AddField("content-type", nullptr));
        EXPECT_FALSE(h->GetField("Content-Type"));
        // With no extra fields this removes a name that was never there, which has to be harmless.
        // Otherwise it takes a field out of the middle, and the next check makes sure that its
        // neighbour is still found under its own name.
        EXPECT_FALSE(h->AddField("X-Extra-1", nullptr));
        EXPECT_FALSE(h->GetField("x-extra-1"));
        if (extra > 2) {
            EXPECT_STREQ(h->GetValue("X-Extra-2").GetString(), "v2");
        }
        // After the removal nothing of the old field may linger: the new spelling becomes the
        // field's name, and the count of two values below excludes the earlier "text/xml".
        h->AddField("CONTENT-TYPE", "a/b");
        h->AddField("Content-Type", "c/d");
        EXPECT_STREQ(h->GetField("content-type")->GetName().GetString(), "CONTENT-TYPE");
        EXPECT_EQ(h->GetValues("Content-Type").GetCount(), 2u);

        std::string text = h->Format().GetString();
        EXPECT_EQ(text.find("X-Extra"), std::string::npos);
        EXPECT_EQ(text.find("X-Twice"), std::string::npos);
        EXPECT_NE(text.find("CONTENT-TYPE: a/b\r\n"), std::string::npos);
        // Date, Content-Type, Accept, Host: the list's order, not the lines'.
        EXPECT_LT(text.find("Date: "), text.find("CONTENT-TYPE: "));
        EXPECT_LT(text.find("CONTENT-TYPE: "), text.find("Accept: "));
        EXPECT_LT(text.find("Accept: "), text.find("host: h\r\n"));
        EXPECT_EQ(text.rfind("\r\n\r\n"), text.size() - 4);
    }
}

TEST(Cookie, ParseFormatAndTable) {
    // Attribute names are read in any case and blanks around values are cut. "1.5" is kept as the
    // whole number 1. Format writes a fixed order, Domain, Max-Age, Path, Secure, Version,
    // whatever the order of the input.
    Cookie c(TString<char>("SP_AUTH=abc; path=/; MAX-AGE=3600; Version=1.5; secure; Domain= x.org "));
    EXPECT_STREQ(c.GetName().GetString(), "SP_AUTH");
    EXPECT_STREQ(c.GetValue().GetString(), "abc");
    EXPECT_EQ(c.m_maxAge, 3600);
    EXPECT_STREQ(c.Format().GetString(), "SP_AUTH=abc; Domain=x.org; Max-Age=3600; Path=/; Secure; Version=1");
    EXPECT_STREQ(Cookie(TString<char>(" q = \"x\" ")).Format().GetString(), "q=x");
    // A version too large for a whole number (or not finite) is ignored.
    for (const char* version : {"2222222222222222222222222222222222222222", "1e40", "inf", "nan", "-3"})
        EXPECT_STREQ(Cookie(TString<char>("v=1; Version=") + version).Format().GetString(), "v=1") << version;
    // A full weekday name and dashes in the date are accepted. The result is in seconds since
    // 1970, UTC: 1623196800 for the midnight that starts 9 June 2021, plus 37094 for 10:18:14.
    Cookie e(TString<char>("e=1; Expires=Wednesday, 09-Jun-2021 10:18:14 GMT"));
    EXPECT_EQ(e.m_expires.GetValue(), 1623233894u);

    Ref<Cookies> table(new Cookies(TString<char>("a=1; b=2")));
    EXPECT_STREQ(table->FormatCookieHeader().GetString(), "Cookie: a=1; b=2\r\n");
    // Add goes by name. "a=3" replaces "a=1", and a negative Max-Age deletes the "b" that is
    // already in the table.
    table->Add(Ref<Cookie>(new Cookie(TString<char>("a=3"))));
    table->Add(Ref<Cookie>(new Cookie(TString<char>("b=gone; Max-Age=-1"))));
    table->Add(Ref<Cookie>(new Cookie(TString<char>("c=new; Max-Age=-1"))));  // absent: inserted
    EXPECT_STREQ(table->FormatCookieHeader().GetString(), "Cookie: a=3; c=new\r\n");
    // An empty table still formats a header line, so a caller that wants none has to check for
    // that first.
    EXPECT_STREQ(Cookies().FormatCookieHeader().GetString(), "Cookie: \r\n");

    // A single name=value piece (a request's cookie) reads as the general
    // way reads it: quotes out, blanks cut, the first "=" splitting.
    for (const char* piece : {"SID=abc", " q = \"x\" ", "novalue", "=v", "a==b", "\"\"=\"\"", " ", "", "a= b c ",
                              "\"n\"\"=1", "n\xC3\xA4=\xC3\xBC", "n=\xFF\xFE", "t=\t1\t"}) {
        TString<char> name, value;
        // The expected name and value come from the general parser working on wide text, not from
        // literals: what this loop holds fixed is that both ways agree, including on bytes that
        // are not valid UTF-8.
        Cookie::ParseNameValue(TString<char>(piece).ToWide(), name, value);
        // The braces are needed. With parentheses this would declare a function named read with a
        // parameter named piece.
        Cookie read{TString<char>(piece)};
        EXPECT_STREQ(read.GetName().GetString(), name.GetString()) << '[' << piece << ']';
        EXPECT_STREQ(read.GetValue().GetString(), value.GetString()) << '[' << piece << ']';
    }
}

TEST(Authorization, BasicValues) {
    struct Row {
        const char* value;
        bool parsed;
        const char* user;
        const char* password;
    } rows[] = {
        {"Basic dXNlcjpzM2NyZXQ=", true, "user", "s3cret"},
        {"bAsIc dXNlcjpzM2NyZXQ=", true, "user", "s3cret"},
        {"Negotiate abc", false, "", ""},
        {" Basic dXNlcjpzM2NyZXQ=", false, "", ""},
        {"Basic bm9jb2xvbg==", true, "", ""},  // "nocolon"
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Ref<Authorization> a = Authorization::Parse(TString<char>(r.value));
        // Tells a refused value (null) from one that is accepted with empty parts. The scheme may
        // be in any case, but a blank before it makes the value unrecognised, and text without a
        // colon gives an empty user and password.
        ASSERT_EQ(static_cast<bool>(a), r.parsed);
        if (!a) continue;
        EXPECT_STREQ(a->GetUserName().GetString(), r.user);
        EXPECT_STREQ(a->GetPassword().GetString(), r.password);
    }
    // Decoding stops at the line break: the second group, "def", is not decoded.
    Ref<Buffer<char>> cut = Base64DecodeString(TString<char>("YWJj\nZGVm"));
    EXPECT_EQ(TString<char>(cut, true), "abc");
    // Missing padding is tolerated. Each character carries 6 bits and only whole bytes count: 2
    // characters give 12 bits and 1 byte, 3 give 18 bits and 2 bytes, 1 gives none.
    EXPECT_EQ(Base64DecodeString(TString<char>("YQ"))->GetCount(), 1u);
    EXPECT_EQ(Base64DecodeString(TString<char>("YWI"))->GetCount(), 2u);
    EXPECT_EQ(Base64DecodeString(TString<char>("Y"))->GetCount(), 0u);
    EXPECT_FALSE(Base64Decode(Ref<Buffer<char>>()));
}

TEST(URL, Parts) {
    Ref<URL> u = URL::Parse("http://H:8080/a/b/c.xml?x=1&y=two");
    ASSERT_TRUE(u);
    // The scheme is stored in upper case, so comparisons have to use "HTTP". The host keeps its
    // case and its port; the port as a number comes from m_address.
    EXPECT_STREQ(u->m_scheme.GetString(), "HTTP");
    EXPECT_STREQ(u->m_host.GetString(), "H:8080");
    EXPECT_EQ(u->m_address->GetPort(), 8080);
    EXPECT_STREQ(u->m_path.GetString(), "/a/b/");
    EXPECT_STREQ(u->m_resource.GetString(), "c.xml");
    EXPECT_STREQ(u->m_query.GetString(), "x=1&y=two");
    EXPECT_STREQ(u->m_parameters.Find("y").GetString(), "two");

    // The path runs up to and including the last slash, and the resource is what follows it. A
    // host alone gets the path "/", and a trailing slash leaves the resource empty.
    struct Row {
        const char* text;
        const char* path;
        const char* resource;
    } rows[] = {{"https://host", "/", ""}, {"https://host/", "/", ""}, {"https://host/xmlrpc/", "/xmlrpc/", ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Ref<URL> p = URL::Parse(r.text);
        ASSERT_TRUE(p);
        EXPECT_STREQ(p->m_path.GetString(), r.path);
        EXPECT_STREQ(p->m_resource.GetString(), r.resource);
        EXPECT_EQ(p->m_address->GetPort(), 80);
    }
    EXPECT_FALSE(URL::Parse("nothing"));
    EXPECT_FALSE(URL::Parse("http:/x"));

    // Of a repeated name the last value wins, and a name without "=" counts as a parameter with an
    // empty value, written back as "b=".
    Ref<URL> q = URL::Parse("http://h/r?a=1&a=2&b");
    EXPECT_STREQ(q->GetQueryString().GetString(), "a=2&b=");
}

TEST(URL, DecodingNeverAddsStructure) {
    Ref<URL> u = URL::Parse("http://h/one%2Ftwo/%2E%2E/%2e./file%20name?k=a%26b&v=%2541&s=1%2B1");
    ASSERT_TRUE(u);
    // The path stays encoded, so whoever uses it has to split it at slashes before decoding; the
    // other way round "%2F" would turn into a separator and "%2E%2E" into a parent folder.
    EXPECT_STREQ(u->m_path.GetString(), "/one%2Ftwo/%2E%2E/%2e./");  // still three segments
    EXPECT_STREQ(u->m_resource.GetString(), "file name");
    // The query is split before its values are decoded. Decoding first would turn "a%26b" into
    // "a&b" and give a fourth parameter.
    EXPECT_EQ(u->m_parameters.GetCount(), 3u);
    EXPECT_STREQ(u->m_parameters.Find("k").GetString(), "a&b");  // not a separator
    EXPECT_STREQ(u->m_parameters.Find("v").GetString(), "%41");  // decoded once
    EXPECT_STREQ(u->m_target.GetString(), "/one%2Ftwo/%2E%2E/%2e./file%20name");
}

TEST(URL, PercentCoding) {
    struct Row {
        const char* in;
        const char* out;
    } decodes[] = {{"%zz", "%zz"}, {"ab%4", "ab%4"}, {"1+1%2B1", "1 1 1"}, {"%41%00B", "AB"}, {"%2541", "%41"}};
    for (const Row& r : decodes) {
        SCOPED_TRACE(r.in);
        // Broken sequences pass through unchanged, and a decoded zero byte is dropped: kept, it
        // would end the text after "A" instead of giving "AB".
        EXPECT_STREQ(UrlDecode(TString<char>(r.in)).GetString(), r.out);
    }
    EXPECT_STREQ(URL::Encode("aZ9-_.!~*'()").GetString(), "aZ9-_.!~*'()");
    // Works byte by byte with lower-case digits, so a two-byte UTF-8 character becomes two
    // sequences. The slash is encoded too, which makes this fit for a single part of a URL, not
    // for a whole path.
    EXPECT_STREQ(URL::Encode(" \t\n/\xc3\xa9").GetString(), "%20%09%0a%2f%c3%a9");
    EXPECT_STREQ(UrlDecode(URL::Encode("x y+z/\xc3\xa9")).GetString(), "x y z/\xc3\xa9");
    EXPECT_STREQ(URL::EncodeBytes("abc", 0).GetString(), "");
}

TEST(HttpError, StatusTable) {
    Ref<HttpError> ok = HttpError::FromStatus(200);
    EXPECT_EQ(ok->GetCode(), 200);
    EXPECT_STREQ(ok->GetName().GetString(), L"OK");
    EXPECT_NE(ok->GetText().Find(L"sec10.2.1"), -1);
    // The section number follows from the status: the class digit, then the last two digits plus
    // one. 409 gives 10.4.10 and 417 gives 10.4.18.
    EXPECT_NE(HttpError::FromStatus(409)->GetText().Find(L"sec10.4.10"), -1);
    EXPECT_NE(HttpError::FromStatus(417)->GetText().Find(L"sec10.4.18"), -1);
    EXPECT_STREQ(HttpError::FromStatus(408)->GetWhere().GetString(), L"HTTP");
    EXPECT_TRUE(ok->IsKindOf("NETERROR"));
    EXPECT_TRUE(ok->IsKindOf("httperror"));
    // An error made from a bare status carries no response, unlike one built with the constructor,
    // as "bare" shows further down.
    EXPECT_FALSE(ok->GetResponse());

    // Every status yields an error, also one the table does not name.
    struct Row {
        int code;
        const wchar_t* name;
    } unknown[] = {{306, L"Redirection"}, {418, L"Client Error"}, {506, L"Server Error"}, {0, L"Unknown Status"}};
    // A status without an entry takes its name from its class, the hundreds digit; 0 belongs to no
    // class and gets the general name.
    for (const Row& r : unknown) {
        SCOPED_TRACE(r.code);
        Ref<HttpError> e = HttpError::FromStatus(r.code);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetCode(), r.code);
        EXPECT_STREQ(e->GetName().GetString(), r.name);
    }
    Ref<Response> teapot(new Response(418));
    // The table has no name for 418, as the rows above show, so this text can only come from the
    // reply itself.
    teapot->m_reason = "I'm a teapot";
    Ref<HttpError> fromReply = HttpError::FromResponse(teapot);
    EXPECT_STREQ(fromReply->GetName().GetString(), L"I'm a teapot");
    EXPECT_EQ(fromReply->GetResponse(), teapot);

    HttpError bare(404);
    EXPECT_STREQ(bare.GetName().GetString(), L"Not Found");
    ASSERT_TRUE(bare.GetResponse());
    EXPECT_EQ(bare.GetResponse()->GetStatus(), 404u);
    Authenticate refusal("Realm");
    EXPECT_EQ(refusal.GetCode(), 401);
    EXPECT_STREQ(refusal.GetName().GetString(), L"Unauthorized");
    EXPECT_TRUE(refusal.IsKindOf("authenticate"));
    EXPECT_TRUE(refusal.IsKindOf("HttpError"));
    EXPECT_STREQ(refusal.GetRealm().GetString(), "Realm");
}

TEST(MimeTypes, Table) {
    // Pins the size of the table: adding or removing a type means changing this number as well.
    EXPECT_EQ(MimeTypes.GetCount(), 198u);
    EXPECT_STREQ(MimeTypes.Find(L"html").GetString(), L"text/html");
    EXPECT_STREQ(MimeTypes.Find(L"js").GetString(), L"application/x-javascript");
    EXPECT_STREQ(MimeTypes.Find(L"png").GetString(), L"image/png");
    // Lookup is case-sensitive and this entry is in upper case. Extensions have to be passed
    // without the dot and in the table's own spelling.
    EXPECT_STREQ(MimeTypes.Find(L"IVF").GetString(), L"video/x-ivf");
    EXPECT_FALSE(MimeTypes.Contains(L"ivf"));
    EXPECT_FALSE(MimeTypes.Contains(L".html"));
    EXPECT_FALSE(MimeTypes.Contains(L"HTML"));
}

TEST(Message, DatesHexAndRequests) {
    struct tm fifth {};
    // struct tm counts years from 1900 and months from 0, so 1 is February. The weekday is set by
    // hand to Monday, which 5 February 2024 was.
    fifth.tm_year = 2024 - 1900;
    fifth.tm_mon = 1;
    fifth.tm_mday = 5;
    fifth.tm_wday = 1;
    fifth.tm_hour = 7;
    EXPECT_STREQ(FormatDate(&fifth).GetString(), "Mon, 5 Feb 2024 07:00:00 GMT");
    EXPECT_EQ(ParseHex("1a", 2), 26);
    EXPECT_EQ(ParseHex("1A", 2), 26);
    // No digits at all give 0 and not an error, so a caller cannot tell an empty size from a real
    // zero by the result. A bad character anywhere gives a negative number.
    EXPECT_EQ(ParseHex("", 0), 0);
    EXPECT_LT(ParseHex("1x2", 3), 0);

    Ref<Request> r(new POST("http://h/x", "text/xml", std::string(100, 'b').c_str()));
    for (const char* name : {"Date", "Connection", "Accept", "Accept-Language", "Accept-Encoding", "User-Agent"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(r->GetHeader()->GetField(name));
    }
    EXPECT_STREQ(r->GetHeader()->GetValue("Content-Length").GetString(), "100");
    EXPECT_STREQ(r->GetHeader()->GetValue("Content-Type").GetString(), "text/xml");
    EXPECT_EQ(r->GetHeader()->GetValue("User-Agent").Find("Mozilla/4.0 (compatible;64 Bit;"), 0);
    // Taking the body away must take its Content-Length along, or the header would still announce
    // 100 bytes.
    r->SetBody(Ref<Data>());
    EXPECT_FALSE(r->GetHeader()->GetField("Content-Length"));

    Ref<Data> d = Bytes("abcdefghijklmnopqrst");
    EXPECT_EQ(d->Find('c', 0), 2);
    // Offset 20 is just past the last of the 20 bytes, so the search ends without a match and does
    // not wrap round to the "a" at the start.
    EXPECT_EQ(d->Find('a', 20), -1);
    d->Remove(0, 20);
    // With all bytes removed the pointer is null, so code that reads the data has to go by its
    // size.
    EXPECT_EQ(d->GetBytes(), nullptr);
}

// The date is written without strftime; its text stays strftime's, for the
// current second as for any given time: days of every weekday and month,
// one- and two-digit days, leap days, ends of years and the fields around
// them, then a sweep over many seconds.
TEST(Message, DatesAsStrftimeWritesThem) {
    auto strftimeOf = [](const struct tm& t) {
        char text[256] = {};
        // "%-d" is the C library's extension for a day without padding, matching "5 Feb" above.
        // The names are English as long as the program stays in the default C locale.
        strftime(text, sizeof text, "%a, %-d %b %Y %H:%M:%S GMT", &t);
        return std::string(text);
    };
    std::vector<time_t> times = {0, 1, 59, 86399, 86400, 951782400 /* 29 Feb 2000 */, 946684799, 946684800,
                                 1709164800 /* 29 Feb 2024 */, 1735689599, 4102444799 /* 31 Dec 2099 */,
                                 253402300799 /* 31 Dec 9999 */};
    // The step is a day, an hour and seven seconds, so the weekday, hour and second all shift from
    // one sample to the next. 400 days at 90007 seconds a step give 384 samples, over more than a
    // full year.
    for (time_t t = 1700000000; t < 1700000000 + 400 * 86400; t += 86400 + 3607) times.push_back(t);
    for (time_t t : times) {
        struct tm broken {};
        ASSERT_TRUE(gmtime_r(&t, &broken));
        SCOPED_TRACE(t);
        EXPECT_EQ(std::string(FormatDate(&broken).GetString()), strftimeOf(broken));
    }
    // Fields outside the usual ranges print as strftime prints them.
    struct tm odd {};
    // A five-digit year and second 61 go past the widths and ranges a quick formatter might
    // assume. The year 999 below makes tm_year negative, 999 - 1900 = -901.
    odd.tm_year = 12345 - 1900;
    odd.tm_mday = 3;
    odd.tm_sec = 61;
    EXPECT_EQ(std::string(FormatDate(&odd).GetString()), strftimeOf(odd));
    odd.tm_year = 999 - 1900;
    EXPECT_EQ(std::string(FormatDate(&odd).GetString()), strftimeOf(odd));
    // The current second's text, kept per thread, is the same as well.
    time_t before = time(nullptr);
    // The clock is read before and after, because a second may pass between the calls; the text
    // may match either reading.
    std::string now = FormatDate(nullptr).GetString();
    time_t after = time(nullptr);
    struct tm broken {};
    // The comma operator fills broken before it is formatted. The result is a string of its own,
    // so the next line can use broken again.
    std::string first = (gmtime_r(&before, &broken), strftimeOf(broken));
    std::string second = (gmtime_r(&after, &broken), strftimeOf(broken));
    EXPECT_TRUE(now == first || now == second) << now;
}
