// Where a runner service's status reports go: see ReportTarget.h.
#include "runner/ReportTarget.h"

#include <string>
#include <system_error>

#include "Framework/Debug.h"
#include "net/http/HttpError.h"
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

// The address of the server's first enabled binding reachable on loopback,
// from the server's configuration in folder; empty when there is none (no
// file, one this account may not read, or no such binding).
TString<char> ServerAddressBeside(const TString<char>& folder) {
    std::error_code error;
    std::filesystem::path file = ServerConfigPath(folder);
    if (!std::filesystem::is_regular_file(file, error)) return TString<char>();
    Ref<Kestrevane::Config> config = new Kestrevane::Config();
    if (!SerializableObject::LoadFromFile(file.c_str(), config)) return TString<char>();
    Ref<ObjArray<Ref<Kestrevane::Binding>>> bindings = config->GetBindings();
    for (uint32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
        Ref<Kestrevane::Socket> socket = Ref<Kestrevane::Socket>::CastFrom((*bindings)[i]);
        if (!socket || !socket->Enabled || socket->Port == 0 || socket->Port > 65535) continue;
        std::string host = LoopbackHost(socket->Address.GetString() ? socket->Address.GetString() : "");
        if (host.empty()) continue;
        const char* scheme = socket->IsKindOf("SecureSocket") ? "https" : "http";
        return TString<char>((std::string(scheme) + "://" + host + ":" + std::to_string(socket->Port)).c_str());
    }
    return TString<char>();
}

// An error as one line of the log (system texts end with a line break).
TString<wchar_t> OneLine(TString<wchar_t> text) {
    text.Remove(L'\r');
    text.Remove(L'\n');
    return text;
}

}  // namespace

TString<char> ReportAddress(const Config& config, const TString<char>& folder) {
    if (config.ServerAddress != TString<char>(Config::kDefaultServerAddress)) return config.ServerAddress;
    TString<char> beside = ServerAddressBeside(folder);
    return beside.IsEmpty() ? config.ServerAddress : beside;
}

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
    Aim(ReportAddress(*m_config, m_folder));
    if (m_address != m_config->ServerAddress)
        Debug::Print(L"Status reports go to %ls: the central server's port in %s beside the runner",
                     m_endpoint.ToWide().GetString(), kServerConfigFile);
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
    TString<char> address = ReportAddress(*m_config, m_folder);
    if (address == m_address) return false;
    Aim(address);
    return true;
}
