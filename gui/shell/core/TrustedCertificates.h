// The server certificates the user trusted from the application: for each
// server of a connection (its address, compared without regard to case, and
// port) the SHA-256 fingerprint of the one certificate trusted for it, with
// its subject for a person reading the file. They are kept in
// "TrustedCertificates.xml" in the data folder, readable by the user only
// (0600), and passed to the TLS client as its pinned check, so a server whose
// certificate no trusted root vouches for is accepted with exactly that
// certificate and no other.
//
// Thread safety: any thread (the TLS client asks on the thread that connects);
// the list is kept under a lock.
#pragma once

#include "Framework/String.h"
#include "net/PeerCertificate.h"

namespace TrustedCertificates {

// The fingerprint trusted for the server; empty when none is.
TString<char> Find(const TString<wchar_t>& address, int port);
// Trusts the certificate for the server in place of any other and writes the
// file; false when it could not be written (the trust then lasts for this
// run only).
bool Trust(const TString<wchar_t>& address, int port, const Net::CertificateFacts& facts);
// Forgets the server's certificate and writes the file.
bool Forget(const TString<wchar_t>& address, int port);
// Whether the network error is a server certificate that the check refused
// (one the user could be asked about).
bool IsRefusedCertificate(Ref<Net::NetError> error);

enum class Answer {
    NotACertificate,  // the error is something else: nothing was shown
    Trusted,          // the user trusted the certificate: connect again
    Refused,          // the user cancelled, or was told that the certificate changed
};
// A connection to the server failed with the error. For a refused
// certificate: when another certificate is trusted for the server, a warning
// says that it changed and the connection stays refused; otherwise the
// certificate dialog (Prompter) offers to trust it. User-interface thread only.
Answer AskUser(const TString<wchar_t>& address, int port, Ref<Net::NetError> error);

// Makes the list the TLS client's pinned check (Net::SetPinnedCheck).
void Install();
// The file's path; empty when there is no data folder.
TString<wchar_t> GetFilePath();
// Forgets the list read (tests that change the data folder).
void TEST_Reset();

}  // namespace TrustedCertificates
