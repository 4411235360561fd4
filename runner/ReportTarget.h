// ReportTarget: where a runner service's status reports go, and what its
// log says about them.
//
// The address is Sprocklet.cfg's ServerAddress, but for the default one
// ("https://127.0.0.1:1020", which the runner writes itself and the package
// ships): that one stands for the central server of this computer, and when
// the server's own configuration "Kestrevane.cfg" lies beside the runner (the
// two programs share a folder), the reports follow its port: they go to its
// first enabled binding that this computer reaches on loopback and that no
// ordinary user can take while the server is down: a TLS
// binding (the server's certificate is checked at every connection) or one
// on a port only a privileged process may listen on (below 1024). When the
// server has only other bindings, the reports stay at the default address
// and the log says why, once for each such binding. Whenever a report fails
// and Kestrevane.cfg has changed since it was read (the server was moved to
// another port), the address is worked out again and the reports go there
// from then on. Before every report the privileged-port setting
// (net.ipv4.ip_unprivileged_port_start) is read again: when it changed, the
// address is worked out again at once, so that a plain binding whose port
// any user may take now is left before the report goes (and one whose port
// became privileged is followed).
//
// A failure is logged once, and again only when its reason changes ("Status
// reports to URL fail: REASON; ..."); the first report that goes through
// after failures says so.
//
// Threads: used by the service body's thread only.
#pragma once

#include <filesystem>

#include "remote/Proxy.h"
#include "runner/Config.h"

// The central server's proxy that keeps the last network or HTTP error its
// calls met instead of dropping it.
class ReportProxy : public Net::XMLRPC::Proxy::_Kestrevane {
public:
    explicit ReportProxy(const char* url) : _Kestrevane(url) {}
    void OnNetError(Ref<Net::NetError> error, bool* retry) override;
    void OnHttpError(Ref<Net::HTTP::HttpError> error, bool* retry) override;
    // The error met since the last call, emptied.
    TString<wchar_t> TakeFailure();

private:
    TString<wchar_t> m_failure;
};

class ReportTarget {
public:
    // For the runner's configuration and its program folder (ending with
    // '/').
    ReportTarget(Ref<Config> config, const TString<char>& folder);

    // The address the reports go to (scheme, host and port, UTF-8): see
    // above.
    const TString<char>& Address() const { return m_address; }
    // The proxy of the current address: the same object until Follow
    // replaces it.
    Ref<ReportProxy> Proxy() const { return m_proxy; }
    // "ADDRESS/xmlrpc/kestrevane/".
    const TString<char>& Endpoint() const { return m_endpoint; }

    // Before each report: when the privileged-port setting changed since
    // the address was worked out, it is worked out again (a new address
    // gets a new proxy, and the log says so).
    void Recheck();
    // A report failed for reason: logged unless it is the reason logged
    // last; then Follow.
    void Failed(const TString<wchar_t>& reason);
    // A report's answer came back: after failures, the log says so.
    void Passed();

private:
    // When Kestrevane.cfg changed since it was last read, the address is
    // worked out again; a new address gets a new proxy. True then.
    bool Follow();
    // The address the reports go to now, saying in the log why a binding of
    // the server is not followed (once for each binding).
    TString<char> Choose();
    void Aim(const TString<char>& address);

    const Ref<Config> m_config;
    const TString<char> m_folder;
    TString<char> m_address;
    TString<char> m_endpoint;
    Ref<ReportProxy> m_proxy;
    // The endpoint and reason of the failure logged last; empty: the last
    // report went through.
    TString<wchar_t> m_lastFailure;
    // The server's binding the log last said the reports do not follow;
    // empty when it said none, or since a binding was followed.
    TString<char> m_refused;
    // The privileged-port setting the address was worked out with.
    uint32_t m_firstUnprivileged = 0;
    // Kestrevane.cfg as it was last read: whether it existed, and its time.
    bool m_serverConfigSeen = false;
    std::filesystem::file_time_type m_serverConfigTime{};
};
