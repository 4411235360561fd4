/*
 * Gives the rest of the program one place to ask the user something or open a web address, without
 * knowing about windows. GetPrompter and GetUrlOpener return the object installed by the setters,
 * or a fallback that only logs and declines. MessageBoxIds and OpenWebAddress are built on these
 * two, and OpenWebAddress checks an address with IsWebAddress before passing it on.
 */
#include "gui/shell/core/Prompter.h"

#include <atomic>

#include "Framework/Debug.h"
#include "gui/shell/core/Strings.h"

Prompter::~Prompter() = default;
UrlOpener::~UrlOpener() = default;

// The answer for prompters that do not override this: the certificate is refused, and its
// fingerprint is logged.
bool Prompter::AskTrustCertificate(const TString<wchar_t>& server, const TString<wchar_t>&,
                                   const Net::CertificateFacts& facts) {
    Debug::Print(L"Certificate of '%ls' not trusted (SHA-256 %ls)", server.GetString(), facts.sha256.ToWide().GetString());
    return false;
}

int DefaultAnswer(unsigned type) {
    // For example, MB_YESNO with MB_DEFBUTTON2 gives IDNO, and without it IDYES.
    bool second = (type & MB_DEFMASK) == MB_DEFBUTTON2;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNO:
    case MB_YESNOCANCEL: return second ? IDNO : IDYES;
    default: return IDOK;
    }
}

namespace {

// With nobody to ask, a box that offers a choice gets the declining answer: IDNO for yes/no,
// otherwise IDCANCEL.
class LogPrompter : public Prompter {
public:
    int MessageBox(const TString<wchar_t>& text, const TString<wchar_t>& caption, unsigned type) override {
        Debug::Print(L"Message box '%ls': %ls", caption.GetString(), text.GetString());
        switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        default:
            return IDCANCEL;
        }
    }
    bool AskCredentials(const TString<wchar_t>&, TString<wchar_t>&, TString<wchar_t>&,
                        const TString<wchar_t>&) override {
        return false;
    }
};

class LogOpener : public UrlOpener {
public:
    bool Open(const TString<wchar_t>& url) override {
        Debug::Print(L"No browser to open '%ls'", url.GetString());
        return false;
    }
};

LogPrompter g_logPrompter;
LogOpener g_logOpener;
// Atomic, so one thread can install a prompter while another reads the pointer. The pointer is not
// owned: the object must outlive its use, and storing null brings the fallback back.
std::atomic<Prompter*> g_prompter{nullptr};
std::atomic<UrlOpener*> g_opener{nullptr};

}  // namespace

Prompter& GetPrompter() {
    Prompter* p = g_prompter.load();
    return p ? *p : g_logPrompter;
}

void SetPrompter(Prompter* prompter) { g_prompter.store(prompter); }

UrlOpener& GetUrlOpener() {
    UrlOpener* o = g_opener.load();
    return o ? *o : g_logOpener;
}

void SetUrlOpener(UrlOpener* opener) { g_opener.store(opener); }

int MessageBoxIds(unsigned textId, unsigned captionId, unsigned type) {
    return GetPrompter().MessageBox(LoadResourceString(textId), LoadResourceString(captionId), type);
}

bool IsWebAddress(const TString<wchar_t>& url) {
    TString<wchar_t> trimmed = url.Trim();
    TString<wchar_t> lower = trimmed.ToLower();
    const wchar_t* rest = nullptr;
    if (lower.Find(L"http://") == 0)
        rest = lower.GetString() + 7;
    else if (lower.Find(L"https://") == 0)
        rest = lower.GetString() + 8;
    if (!rest || !*rest || *rest == L'/' || *rest == L'?' || *rest == L'#') return false;
    // No control characters or blanks anywhere: they could split the address.
    for (const wchar_t* p = trimmed.GetString(); *p; ++p)
        if (*p <= L' ' || *p == 0x7F) return false;
    return true;
}

bool OpenWebAddress(const TString<wchar_t>& url) {
    if (!IsWebAddress(url)) {
        GetPrompter().MessageBox(LoadResourceString(IDS_URL_REFUSED), url, MB_ICONERROR);
        return false;
    }
    // Trimmed again because the check looked at the trimmed text, so what is opened is what was
    // checked.
    return GetUrlOpener().Open(url.Trim());
}
