// Power commands: the magic packet byte by byte and received on a UDP
// socket on loopback, the physical address rules, and Sleep, Restart and
// Shutdown through the server.
#include <arpa/inet.h>
#include <poll.h>

#include "gui/shell/core/PowerCommands.h"
#include "tests/gui/core/GuiTestSupport.h"

using guitest::ScriptedPrompter;
using guitest::StubServer;
using guitest::Text;
using guitest::Wide;

namespace {

// A UDP socket on loopback that the magic packet is sent to.
class Receiver {
public:
    // The address is zeroed, so the port is 0 and the system picks a free one; getsockname then
    // tells which. Binding here, before a test sends anything, lets the kernel queue the datagram
    // until Next reads it.
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Receiver() { close(fd); }
    // The next datagram, or "" after a second.
    std::string Next() {
        pollfd p{fd, POLLIN, 0};
        // A timeout and an error both end here with "". A test that expects silence therefore
        // waits the full second.
        if (poll(&p, 1, 1000) != 1) return "";
        char buffer[2048];
        // One recv takes one whole datagram. The buffer is far larger than the 102 bytes of a
        // magic packet, so an overlong packet would show up as a difference and not be cut to fit.
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }
    int fd = -1;
    int port = 0;
};

// Builds a proxy with the manual logon type (2) and makes no connection. An empty mac stands for a
// computer whose physical address has not been learnt.
Ref<KestrevaneProxy> ProxyTo(const std::string& address, int port, const char* mac) {
    Ref<ServerConnection> c = new ServerConnection();
    c->Protocol = L"HTTP";
    c->Address = Wide(address);
    c->Port = port;
    c->SetMAC(Wide(mac));
    c->SetLogonType(2);
    return new KestrevaneProxy(c);
}

// Puts the packet together without BuildMagicPacket, so that the two can disagree: 6 + 16 * 6 =
// 102 bytes. The caller must pass six bytes. The length is given to append because an address may
// contain zero bytes.
std::string Expected(const unsigned char mac[6]) {
    std::string packet(6, '\xff');
    for (int i = 0; i < 16; ++i) packet.append(reinterpret_cast<const char*>(mac), 6);
    return packet;
}

}  // namespace

TEST(WakeOnLan, PhysicalAddressesParseOrAreRefused) {
    // The rows fix the rules: pairs of hexadecimal digits in either case, '-' as the separator,
    // and at least six complete groups. "00-1A-2B-3C-4D-5" fails on its single last digit, while a
    // seventh group is ignored.
    struct Row {
        const wchar_t* text;
        bool ok;
        unsigned char mac[6];
    } rows[] = {
        {L"00-1A-2b-3C-4d-5E", true, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {L"ff-ff-ff-ff-ff-ff", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {L"00-1A-2B-3C-4D-5E-77", true, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},  // the first six groups
        {L"00-1A-2B-3C-4D", false, {}},
        {L"00-1A-2B-3C-4D-5", false, {}},
        {L"00:1A:2B:3C:4D:5E", false, {}},
        {L"00-1A-2B-3C-4D-5G", false, {}},
        {L"", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Text(TString<wchar_t>(row.text)));
        unsigned char mac[6] = {};
        ASSERT_EQ(ParseMacAddress(row.text, mac), row.ok);
        // The output is compared only on success; what a refused text leaves in the array is not
        // part of the contract.
        if (row.ok) {
            EXPECT_EQ(0, memcmp(mac, row.mac, 6));
        }
    }
}

TEST(WakeOnLan, ThePacketIsSixFFThenTheAddressSixteenTimes) {
    unsigned char mac[6];
    ASSERT_TRUE(ParseMacAddress(L"00-1A-2b-3C-4d-5E", mac));
    Ref<Buffer<unsigned char>> packet = BuildMagicPacket(mac);
    ASSERT_EQ(packet->GetCount(), 102u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ((*packet)[i], 0xFF);
    const unsigned char expected[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // The offsets run 6, 12, ... 96, which makes sixteen copies right up to the end of the packet.
    for (int offset = 6; offset < 102; offset += 6) EXPECT_EQ(0, memcmp(packet->GetData() + offset, expected, 6)) << offset;
}

TEST(WakeOnLan, TheCommandSendsThePacketToTheServersAddressAndPort) {
    Receiver receiver;
    ScriptedPrompter prompter;
    // The answers are queued before the command runs, because the command takes one as soon as it
    // shows its box.
    prompter.answers.push_back(IDOK);
    Ref<KestrevaneProxy> proxy = ProxyTo("127.0.0.1", receiver.port, "00-1A-2b-3C-4d-5E");
    WakeComputer(proxy);
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(receiver.Next(), Expected(mac));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Please press OK to send the wakeup signal to the remote computer");
    EXPECT_EQ(prompter.boxes[0].caption, "Ready");
    EXPECT_EQ(prompter.boxes[0].type, MB_OKCANCEL | MB_ICONINFORMATION);

    // Cancel sends nothing.
    prompter.answers.push_back(IDCANCEL);
    WakeComputer(proxy);
    // The first packet was already taken out of the socket above, so anything read now would have
    // come from the cancelled command.
    EXPECT_EQ(receiver.Next(), "");
}

TEST(WakeOnLan, FailuresAreShownCaptionedWake) {
    struct Row {
        const char* address;
        const char* mac;
        const char* text;
    } rows[] = {
        {"no-such-host.invalid", "00-1A-2B-3C-4D-5E", "WSAEADDRNOTAVAIL"},
        {"10.1.2.3", "", "The physical address of '10.1.2.3' is not known yet: connect to it once while it is running."},
        {"10.1.2.3", "00-1A", "The physical address '00-1A' is not valid: it must be six pairs of hexadecimal digits "
                              "separated by '-'."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address + std::string(" ") + row.mac);
        ScriptedPrompter prompter;
        // OK is needed to get past the question. Each row ends with two boxes, so the question
        // comes first and the address is looked at only afterwards.
        prompter.answers.push_back(IDOK);
        // The first row fails in name lookup, since names under .invalid do not resolve. The other
        // two fail on the physical address.
        WakeComputer(ProxyTo(row.address, 9, row.mac));
        ASSERT_EQ(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[1].text, row.text);
        EXPECT_EQ(prompter.boxes[1].caption, "Wake");
        EXPECT_EQ(prompter.boxes[1].type, MB_ICONERROR);
    }
}

TEST(PowerCommands, AStoredAddressIsOnlyReplacedByOneThatWasFound) {
    StubServer server;
    Ref<KestrevaneProxy> proxy = ProxyTo("127.0.0.1", server.port, "00-1A-2B-3C-4D-5E");
    // Loopback has no ARP entry: the connection keeps what it had.
    EXPECT_TRUE(proxy->Connect());
    EXPECT_EQ(Text(proxy->GetConnection()->GetMAC()), "00-1A-2B-3C-4D-5E");
    // Nor does a server that is off.
    Ref<KestrevaneProxy> off = ProxyTo("127.0.0.1", guitest::FreePort(), "00-1A-2B-3C-4D-5E");
    EXPECT_FALSE(off->Connect());
    EXPECT_EQ(off->GetState(), Failed);
    EXPECT_EQ(Text(off->GetConnection()->GetMAC()), "00-1A-2B-3C-4D-5E");
}

TEST(PowerCommands, SleepRestartAndShutdownAskThenCallTheServer) {
    StubServer server;
    // The call column is the line as the server logs it, with its arguments. The three texts
    // differ, so the rows can share one server although its log keeps growing.
    struct Row {
        bool (*command)(Ref<KestrevaneProxy>);
        const char* question;
        const char* call;
        ConnectionStates after;
    } rows[] = {
        {SleepComputer, "Are you sure you want to put the remote computer to sleep?", "Sleep 127.0.0.1|False",
         Disconnected},
        {RestartComputer, "Are you sure you want to restart the remote computer?", "Restart 127.0.0.1||5|True",
         Disconnected},
        {ShutdownComputer, "Are you sure you want to shut down the remote computer?", "Shutdown 127.0.0.1||5|True",
         Disconnected},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        ScriptedPrompter prompter;
        prompter.credentials.push_back({true, "alice", "secret"});
        Ref<KestrevaneProxy> proxy = ProxyTo("127.0.0.1", server.port, "");
        ASSERT_EQ(proxy->Logon(L"", L"", false), LoggedOn);
        // The proxy is logged on here, so it is the loopback address that makes this false. The
        // commands below still run on the same proxy: they do not ask CanPowerOff themselves, so
        // the caller has to.
        EXPECT_TRUE(CanPowerOff(proxy) == false) << "the local computer is never powered off from here";

        prompter.answers.push_back(IDNO);
        EXPECT_FALSE(row.command(proxy));
        // The refusal is checked before the Yes, while the log cannot yet contain this row's call.
        EXPECT_EQ(server.Calls().find(row.call), std::string::npos);

        prompter.answers.push_back(IDYES);
        EXPECT_TRUE(row.command(proxy));
        EXPECT_NE(server.Calls().find(row.call), std::string::npos) << server.Calls();
        // The remote computer is going away, so a successful command also leaves the proxy
        // disconnected.
        EXPECT_EQ(proxy->GetState(), row.after);
        ASSERT_GE(prompter.boxes.size(), 2u);
        EXPECT_EQ(prompter.boxes[0].text, row.question);
        EXPECT_EQ(prompter.boxes[0].caption, "Confirm");
        EXPECT_EQ(prompter.boxes[0].type, MB_YESNO | MB_ICONQUESTION);
    }
    Ref<KestrevaneProxy> remote = ProxyTo("10.1.2.3", 1020, "");
    // True even though no physical address is known. WakeComputer reports that lack itself, with
    // the "not known yet" message.
    EXPECT_TRUE(CanWake(remote));
    EXPECT_FALSE(CanPowerOff(remote)) << "not logged on";
    EXPECT_FALSE(CanWake(ProxyTo("127.0.0.1", 1020, "")));
}
