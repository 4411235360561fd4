// Where a runner service's status reports go: see ReportTarget.h.
#include "runner/ReportTarget.h"

#include <string>
#include <system_error>

#include "Framework/Debug.h"
#include "net/http/HttpError.h"
#include "platform/netif.h"
#include "remote/ConfigTypes.h"

namespace {

constexpr const char* kEndpointPath = "/xmlrpc/kestrevane/";
constexpr const char* kServerConfigFile = "Kestrevane.cfg";

std::filesystem::path ServerConfigPath(const TString<char>& folder) {
    return std::filesystem::path(std::string(folder.GetString() ? folder.GetString() : "") + kServerConfigFile);
}

// The host by which this computer reaches a binding's address on loopback;
// empty for an address of another interface only.
std::string LoopbackHost(const std::string& address) {
    if (address.empty() || address == "*" || address == "0.0.0.0" || address == "::" || address == "localhost")
        return "127.0.0.1";
    if (address.rfind("127.", 0) == 0) return address;
    if (address == "::1") return "[::1]";
    return std::string();
}

// The reports follow a binding of the server beside the runner only where
// no ordinary user can stand in for the server while it is down: a TLS one
// (every report checks the server's certificate, which only the server's
// key proves) or one on a port only a privileged process may listen on.
struct ServerBeside {
    TString<char> address;  // the first binding the reports may follow; empty: none
    // When there is none: the first binding reachable on loopback, which
    // they may not follow, and its port.
    TString<char> refused;
    uint32_t refusedPort = 0;
};

// The server's bindings reachable on loopback, from its configuration in
// folder (none without a file, with one this account may not read, or
// without such a binding).
ServerBeside ServerAddressBeside(const TString<char>& folder) {
    ServerBeside beside;
    std::error_code error;
    std::filesystem::path file = ServerConfigPath(folder);
    if (!std::filesystem::is_regular_file(file, error)) return beside;
    Ref<Kestrevane::Config> config = new Kestrevane::Config();
    if (!SerializableObject::LoadFromFile(file.c_str(), config)) return beside;
    Ref<ObjArray<Ref<Kestrevane::Binding>>> bindings = config->GetBindings();
    for (uint32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
        Ref<Kestrevane::Socket> socket = Ref<Kestrevane::Socket>::CastFrom((*bindings)[i]);
        if (!socket || !socket->Enabled || socket->Port == 0 || socket->Port > 65535) continue;
        std::string host = LoopbackHost(socket->Address.GetString() ? socket->Address.GetString() : "");
        if (host.empty()) continue;
        bool secure = socket->IsKindOf("SecureSocket");
        TString<char> address(
            (std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(socket->Port)).c_str());
        if (secure || socket->Port < platform::FirstUnprivilegedPort()) {
            beside.address = address;
            beside.refused = TString<char>();
            return beside;
        }
        if (beside.refused.IsEmpty()) {
            beside.refused = address;
            beside.refusedPort = socket->Port;
        }
    }
    return beside;
}

// An error as one line of the log (system texts end with a line break).
TString<wchar_t> OneLine(TString<wchar_t> text) {
    text.Remove(L'\r');
    text.Remove(L'\n');
    return text;
}

}  // namespace

void ReportProxy::OnNetError(Ref<Net::NetError> error, bool* /*retry*/) {
    m_failure = error ? OneLine(error->ToString()) : TString<wchar_t>(L"a network error");
}

void ReportProxy::OnHttpError(Ref<Net::HTTP::HttpError> error, bool* /*retry*/) {
    m_failure = error ? OneLine(error->ToString()) : TString<wchar_t>(L"an HTTP error");
}

TString<wchar_t> ReportProxy::TakeFailure() {
    TString<wchar_t> failure = m_failure;
    m_failure = TString<wchar_t>();
    return failure;
}

ReportTarget::ReportTarget(Ref<Config> config, const TString<char>& folder) : m_config(config), m_folder(folder) {
    std::error_code error;
    std::filesystem::path file = ServerConfigPath(folder);
    m_serverConfigSeen = std::filesystem::exists(file, error);
    if (m_serverConfigSeen) m_serverConfigTime = std::filesystem::last_write_time(file, error);
    Aim(Choose());
    if (m_address != m_config->ServerAddress)
        Debug::Print(L"Status reports go to %ls: the central server's port in %s beside the runner",
                     m_endpoint.ToWide().GetString(), kServerConfigFile);
}

TString<char> ReportTarget::Choose() {
    // Only the default address follows the server beside the runner.
    if (m_config->ServerAddress != TString<char>(Config::kDefaultServerAddress)) return m_config->ServerAddress;
    // Read before the bindings are judged by it: a change while they are
    // is seen by the next Recheck.
    m_firstUnprivileged = platform::FirstUnprivilegedPort();
    ServerBeside beside = ServerAddressBeside(m_folder);
    if (!beside.address.IsEmpty()) {
        m_refused = TString<char>();
        return beside.address;
    }
    // Said once for each binding refused, not at every failed report.
    if (!beside.refused.IsEmpty() && beside.refused != m_refused)
        Debug::Print(L"Status reports stay at %ls: the central server's binding %ls in %s beside the runner is plain "
                     L"HTTP on port %u, which any local user may take while the server is down; the reports follow "
                     L"only a TLS binding or one on a port below %u",
                     (m_config->ServerAddress + kEndpointPath).ToWide().GetString(),
                     beside.refused.ToWide().GetString(), kServerConfigFile, beside.refusedPort,
                     platform::FirstUnprivilegedPort());
    m_refused = beside.refused;
    return m_config->ServerAddress;
}

void ReportTarget::Aim(const TString<char>& address) {
    m_address = address;
    m_endpoint = address + kEndpointPath;
    m_proxy = new ReportProxy(m_endpoint.GetString());
}

void ReportTarget::Failed(const TString<wchar_t>& reason) {
    TString<wchar_t> why = reason.IsEmpty() ? TString<wchar_t>(L"the server cannot be reached") : OneLine(reason);
    // The same reason at another address is another failure.
    TString<wchar_t> failure = m_endpoint.ToWide() + L" " + why;
    if (failure != m_lastFailure) {
        Debug::Print(L"Status reports to %ls fail: %ls; the programs run on, and the reports are tried again every "
                     L"second",
                     m_endpoint.ToWide().GetString(), why.GetString());
        m_lastFailure = failure;
    }
    if (Follow())
        Debug::Print(L"The central server's port in %s changed: status reports go to %ls now", kServerConfigFile,
                     m_endpoint.ToWide().GetString());
}

void ReportTarget::Recheck() {
    // Only the default address follows the server beside the runner.
    if (m_config->ServerAddress != TString<char>(Config::kDefaultServerAddress)) return;
    uint32_t first = platform::FirstUnprivilegedPort();
    if (first == m_firstUnprivileged) return;
    TString<char> address = Choose();
    if (address == m_address) return;
    Aim(address);
    Debug::Print(L"The first unprivileged port is %u now (net.ipv4.ip_unprivileged_port_start): status reports go to "
                 L"%ls now",
                 first, m_endpoint.ToWide().GetString());
}

void ReportTarget::Passed() {
    if (m_lastFailure.IsEmpty()) return;
    Debug::Print(L"Status reports to %ls go through again", m_endpoint.ToWide().GetString());
    m_lastFailure = TString<wchar_t>();
}

bool ReportTarget::Follow() {
    // Only the default address follows the server beside the runner.
    if (m_config->ServerAddress != TString<char>(Config::kDefaultServerAddress)) return false;
    std::error_code error;
    std::filesystem::path file = ServerConfigPath(m_folder);
    bool seen = std::filesystem::exists(file, error);
    std::filesystem::file_time_type time{};
    if (seen) time = std::filesystem::last_write_time(file, error);
    if (seen == m_serverConfigSeen && time == m_serverConfigTime) return false;
    m_serverConfigSeen = seen;
    m_serverConfigTime = time;
    TString<char> address = Choose();
    if (address == m_address) return false;
    Aim(address);
    return true;
}
