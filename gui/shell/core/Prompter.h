// The seams through which the code without widgets asks the user: message
// boxes and the logon dialog (Prompter), and opening a web address in the
// user's browser (UrlOpener). The application installs its Qt
// implementations at start; tests install scripted ones.
//
// The process has one prompter and one opener. They are called on the
// user-interface thread only: the code that may run on other threads never
// asks the user (its "background" flag says so).
#pragma once

#include "Framework/String.h"
#include "net/PeerCertificate.h"

// Message box types (the bits MessageBoxW takes) and the buttons it answers.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif
#define IDYES 6
#define IDNO 7

class Prompter {
public:
    virtual ~Prompter();
    // A message box with the text, the caption and the type's buttons and
    // icon; the button pressed (IDOK, IDCANCEL, IDYES, IDNO). Closing the
    // box counts as its Cancel (or as OK / No for boxes without Cancel).
    virtual int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) = 0;
    // The logon dialog for the server: user and password come in as the
    // dialog's first values and go out as the user left them; note, when not
    // empty, is what the dialog says in place of its usual request (why it
    // asks again). False on Cancel.
    virtual bool AskCredentials(const TString<wchar_t>& server, TString<wchar_t>& user, TString<wchar_t>& password,
                                const TString<wchar_t>& note) = 0;
    // The certificate dialog: the server ("address:port") presented a
    // certificate that cannot be verified (why: the check's reason); true
    // when the user chose "Trust this certificate". The base answers Cancel.
    virtual bool AskTrustCertificate(const TString<wchar_t>& server, const TString<wchar_t>& why,
                                     const Net::CertificateFacts& facts);
};

class UrlOpener {
public:
    virtual ~UrlOpener();
    // Opens the address in the user's browser; false when it could not.
    virtual bool Open(const TString<wchar_t>& url) = 0;
};

// The process's prompter. Without one installed, message boxes are written
// to the log and answered as closed (IDCANCEL, or IDNO / IDOK for boxes
// without Cancel), and the logon dialog is cancelled.
Prompter& GetPrompter();
// Installs a prompter (null: the default); the caller keeps it alive.
void SetPrompter(Prompter* prompter);
UrlOpener& GetUrlOpener();
void SetUrlOpener(UrlOpener* opener);

// The answer of the box's default button, the one Return presses: its
// first button (OK, Yes), or with MB_DEFBUTTON2 its second (Cancel, No). A
// question whose Yes destroys something (delete, remove, uninstall,
// overwrite) is asked with MB_DEFBUTTON2, so that Return alone keeps
// everything; Escape and the close box answer No or Cancel either way.
int DefaultAnswer(unsigned type);

// MessageBoxW with both texts from the string table.
int MessageBoxIds(unsigned textId, unsigned captionId, unsigned type);

// Whether the text is an http or https address with a host (scheme in any
// case); the only addresses the application opens.
bool IsWebAddress(const TString<wchar_t>& url);
// Opens a web address through the opener; any other text is refused (a
// message box says so) and gives false.
bool OpenWebAddress(const TString<wchar_t>& url);
