// The dialog of a server certificate that cannot be verified: the server, the
// certificate's subject, issuer, validity and SHA-256 fingerprint, and the
// choice "Trust this certificate" or Cancel. Neither button is the default:
// Enter does not trust a certificate, Escape and the close box cancel.
#pragma once

#include <QDialog>

#include "gui/shell/WindowEx.h"
#include "net/PeerCertificate.h"

class CCertificateDlg : public QDialog, public CWindowEx {
public:
    enum Control {
        IDC_CERT_TEXT = 2150,
        IDC_CERT_SERVER = 2151,
        IDC_CERT_SUBJECT = 2152,
        IDC_CERT_ISSUER = 2153,
        IDC_CERT_VALID_FROM = 2154,
        IDC_CERT_VALID_UNTIL = 2155,
        IDC_CERT_SHA256 = 2156,
        IDC_TRUST = 2160,
    };

    CCertificateDlg(QWidget* parent, const TString<wchar_t>& server, const TString<wchar_t>& why,
                    const Net::CertificateFacts& facts);

    // Runs the dialog modally; true when "Trust this certificate" was pressed.
    static bool Show(QWidget* owner, const TString<wchar_t>& server, const TString<wchar_t>& why,
                     const Net::CertificateFacts& facts);
};
