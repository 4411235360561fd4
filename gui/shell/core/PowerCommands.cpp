/*
 * Wakes a server's computer with a packet sent from here, or asks the server itself to sleep,
 * restart or shut down. Waking runs in order: PrepareWake asks the user and fills in the physical
 * address, SendWake sends the packet and turns a network error into text, and ShowWakeError
 * displays that text. The other commands go through AskAndRun, which runs RunPowerCommand only
 * after the question was answered. The split lets a caller do the network half on another thread.
 */
#include "gui/shell/core/PowerCommands.h"

#include "gui/shell/core/Prompter.h"
#include "gui/shell/core/Strings.h"
#include "net/Socket.h"

namespace {

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool IsLocal(Ref<KestrevaneProxy> proxy) { return proxy->GetServerAddress() == L"127.0.0.1"; }

}  // namespace

// Groups after the sixth and characters after a group's second are ignored. On failure the bytes
// of the groups before the bad one are already written, so mac is to be used only when the result
// is true.
bool ParseMacAddress(const TString<wchar_t>& text, unsigned char mac[6]) {
    TStrings<wchar_t> groups = text.Trim().Split(L'-');
    if (groups.GetCount() < 6) return false;
    for (uint32_t i = 0; i < 6; ++i) {
        const TString<wchar_t>& group = groups[i];
        if (group.GetLength() < 2) return false;
        int high = HexValue(group.GetString()[0]), low = HexValue(group.GetString()[1]);
        if (high < 0 || low < 0) return false;
        // The first digit is the upper half of the byte: for "1a", high = 1 and low = 10 give 16 +
        // 10 = 26, or 0x1A.
        mac[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

Ref<Buffer<unsigned char>> BuildMagicPacket(const unsigned char mac[6]) {
    Ref<Buffer<unsigned char>> packet = new Buffer<unsigned char>();
    const unsigned char sync[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    packet->Append(sync, 6);
    for (int i = 0; i < 16; ++i) packet->Append(mac, 6);
    return packet;
}

void SendMagicPacket(Ref<Net::Address> to, const unsigned char mac[6]) {
    Ref<Net::Socket> socket = new Net::Socket(SOCK_DGRAM, INVALID_SOCKET);
    try {
        int on = 1;
        // A datagram socket may send to a broadcast address only after SO_BROADCAST is set, so the
        // option comes before the write.
        if (socket->SetSockOpt(SO_BROADCAST, &on, sizeof on)) socket->WriteTo(to, BuildMagicPacket(mac));
    } catch (const BaseRef&) {
        // Closes the socket on the error path too, then passes the same exception on, which
        // SendWake needs to report it.
        socket->Close();
        throw;
    }
    socket->Close();
}

bool CanWake(Ref<KestrevaneProxy> proxy) { return proxy && !IsLocal(proxy); }

// CanWake comes first because it also rejects an empty proxy, so IsLoggedOn is not called on one.
bool CanPowerOff(Ref<KestrevaneProxy> proxy) { return CanWake(proxy) && proxy->IsLoggedOn(); }

bool PrepareWake(Ref<KestrevaneProxy> proxy, unsigned char mac[6]) {
    if (!proxy) return false;
    if (MessageBoxIds(IDS_WAKE_CONFIRM, IDS_READY, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL) return false;
    TString<wchar_t> text = proxy->GetConnection()->GetMAC();
    // An empty text and an unreadable one both stop the command but get different messages: the
    // first names the server, the second shows the text that could not be parsed.
    if (text.IsEmpty() || !ParseMacAddress(text, mac)) {
        TString<wchar_t> message = text.IsEmpty()
                                       ? FormatResourceString(IDS_NO_MAC, proxy->GetServerAddress().GetString())
                                       : FormatResourceString(IDS_BAD_MAC, text.GetString());
        GetPrompter().MessageBox(message, LoadResourceString(IDS_WAKE), MB_ICONERROR);
        return false;
    }
    return true;
}

TString<wchar_t> SendWake(Ref<KestrevaneProxy> proxy, const unsigned char mac[6]) {
    try {
        SendMagicPacket(proxy->GetConnector()->m_target, mac);
    } catch (Ref<Net::NetError>& error) {
        // The name of the error code is preferred, with the error's general name as the fallback.
        // Exceptions of other types are not caught here and reach the caller.
        TString<wchar_t> name = error->GetCodeName();
        if (name.IsEmpty()) name = error->GetName();
        return name;
    }
    return TString<wchar_t>();
}

void ShowWakeError(const TString<wchar_t>& text) {
    GetPrompter().MessageBox(text, LoadResourceString(IDS_WAKE), MB_ICONERROR);
}

void WakeComputer(Ref<KestrevaneProxy> proxy) {
    unsigned char mac[6];
    if (!PrepareWake(proxy, mac)) return;
    TString<wchar_t> error = SendWake(proxy, mac);
    if (!error.IsEmpty()) ShowWakeError(error);
}

bool ConfirmPowerCommand(PowerCommand command) {
    unsigned question = command == PowerCommand::Sleep     ? IDS_CONFIRM_SLEEP
                        : command == PowerCommand::Restart ? IDS_CONFIRM_RESTART
                                                           : IDS_CONFIRM_SHUTDOWN;
    // Any answer but IDNO lets the command run. The fallback prompter answers IDNO to a yes/no
    // box, so nothing is powered off when no real prompter is installed.
    return MessageBoxIds(question, IDS_CONFIRM, MB_YESNO | MB_ICONQUESTION) != IDNO;
}

void RunPowerCommand(Ref<KestrevaneProxy> proxy, PowerCommand command) {
    switch (command) {
    case PowerCommand::Sleep:
        proxy->Sleep(proxy->GetServerAddress(), false);
        // Sleep closes the connection and returns, which skips the Logoff below that Restart and
        // Shutdown reach through their break.
        proxy->CloseConnection(Disconnected);
        return;
    case PowerCommand::Restart:
        proxy->Restart(proxy->GetServerAddress(), TString<wchar_t>(), 5, true);
        break;
    case PowerCommand::Shutdown:
        proxy->Shutdown(proxy->GetServerAddress(), TString<wchar_t>(), 5, true);
        break;
    }
    proxy->Logoff();
}

namespace {
bool AskAndRun(Ref<KestrevaneProxy> proxy, PowerCommand command) {
    if (!proxy || !ConfirmPowerCommand(command)) return false;
    RunPowerCommand(proxy, command);
    return true;
}
}  // namespace

bool SleepComputer(Ref<KestrevaneProxy> proxy) { return AskAndRun(proxy, PowerCommand::Sleep); }
bool RestartComputer(Ref<KestrevaneProxy> proxy) { return AskAndRun(proxy, PowerCommand::Restart); }
bool ShutdownComputer(Ref<KestrevaneProxy> proxy) { return AskAndRun(proxy, PowerCommand::Shutdown); }
