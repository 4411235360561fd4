// The objects of a drag and drop between the application and the desktop,
// without widgets: the drop source (when a drag ends), the data object (the
// formats a drag offers and their data) with its format enumerator, and the
// drop target (which format and which effect a drop over a window gets).
// The widget layer carries them over Qt's drags and drop events: a data
// object leaves as MIME data (file URLs for CF_HDROP, text/plain for
// CF_TEXT) and arrives from it.
//
// Formats and media: a medium's data is a counted object (a buffer of the
// bytes, or of wide characters for a file list), so a duplicate is a copy of
// the bytes and the original stays valid until its data object goes. A file
// list (CF_HDROP) holds every path with its NUL and one more NUL at the end;
// paths have no length limit.
//
// User-interface thread only.
#pragma once

#include <vector>

#include "Framework/String.h"
#include "platform/types.h"

#define CF_TEXT 1
#define CF_HDROP 15

#define TYMED_NULL 0
#define TYMED_HGLOBAL 1
#define TYMED_FILE 2
#define TYMED_ISTREAM 4
#define TYMED_ISTORAGE 8
#define TYMED_GDI 16
#define TYMED_MFPICT 32
#define TYMED_ENHMF 64

#define DVASPECT_CONTENT 1
#define DATADIR_GET 1
#define DATADIR_SET 2

#define DROPEFFECT_NONE 0u
#define DROPEFFECT_COPY 1u
#define DROPEFFECT_MOVE 2u
#define DROPEFFECT_LINK 4u

#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u

namespace ole {
// Result codes of the drag-and-drop objects.
constexpr HRESULT kOk = 0;
constexpr HRESULT kFalse = 1;
constexpr HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT kAdviseNotSupported = static_cast<HRESULT>(0x80040003);
constexpr HRESULT kFormatEtc = static_cast<HRESULT>(0x80040064);         // DV_E_FORMATETC
constexpr HRESULT kTymed = static_cast<HRESULT>(0x80040069);             // DV_E_TYMED
constexpr HRESULT kClipFormat = static_cast<HRESULT>(0x8004006A);        // DV_E_CLIPFORMAT
constexpr HRESULT kDvAspect = static_cast<HRESULT>(0x8004006B);          // DV_E_DVASPECT
constexpr HRESULT kSameFormatEtc = static_cast<HRESULT>(0x00040130);     // DATA_S_SAMEFORMATETC
constexpr HRESULT kDrop = static_cast<HRESULT>(0x00040100);              // DRAGDROP_S_DROP
constexpr HRESULT kCancel = static_cast<HRESULT>(0x00040101);            // DRAGDROP_S_CANCEL
constexpr HRESULT kUseDefaultCursors = static_cast<HRESULT>(0x00040102); // DRAGDROP_S_USEDEFAULTCURSORS
}  // namespace ole

struct FORMATETC {
    uint32_t cfFormat = 0;
    void* ptd = nullptr;
    DWORD dwAspect = DVASPECT_CONTENT;
    LONG lindex = -1;
    DWORD tymed = TYMED_HGLOBAL;
};

// A storage medium: its kind, its data (an object shared by reference) and
// the object that answers for its release, if any.
struct STGMEDIUM {
    DWORD tymed = TYMED_NULL;
    Ref<Object> data;        // Buffer<char> (HGLOBAL, GDI, ...), TString<wchar_t> (FILE), any (ISTREAM)
    Ref<Object> releaseOwner;
};

// A copy of the medium: HGLOBAL, GDI, MFPICT and ENHMF data and a file name
// are copied; a stream or a storage is shared. The release owner is shared.
STGMEDIUM DuplicateStgMedium(const STGMEDIUM& source, const FORMATETC& format);
// Frees what the medium holds.
void ReleaseStgMedium(STGMEDIUM& medium);

// The file list medium of the paths (CF_HDROP over HGLOBAL) and back; the
// paths come back whole, however long.
STGMEDIUM MakeFileListMedium(const TStrings<wchar_t>& paths);
TStrings<wchar_t> DragQueryFiles(const STGMEDIUM& medium);
// A text medium (CF_TEXT over HGLOBAL, UTF-8 without NUL) and back.
STGMEDIUM MakeTextMedium(const TString<char>& text);
TString<char> MediumText(const STGMEDIUM& medium);

class CIDropSource : public Object {
    KV_DECLARE_CLASS(CIDropSource, Object)
public:
    // kCancel on Escape; kDrop (and the dropped flag set) when neither the
    // left nor the right button is down; else kOk.
    HRESULT QueryContinueDrag(bool escapePressed, DWORD keyState);
    HRESULT GiveFeedback(DWORD) { return ole::kUseDefaultCursors; }
    bool IsDropped() const { return m_dropped; }

private:
    bool m_dropped = false;
};

class CEnumFormatEtc : public Object {
    KV_DECLARE_CLASS(CEnumFormatEtc, Object)
public:
    explicit CEnumFormatEtc(const std::vector<FORMATETC>& formats, size_t position = 0)
        : m_formats(formats), m_position(position) {}
    // Copies up to count formats from the position on; kFalse when fewer than
    // count were left, also for count 0, a null array, the end, or count != 1
    // without fetched.
    HRESULT Next(ULONG count, FORMATETC* out, ULONG* fetched);
    // kFalse when position + count reaches the end (position unchanged).
    HRESULT Skip(ULONG count);
    HRESULT Reset();
    // kPointer for a null out; else a new enumerator at the same position.
    HRESULT Clone(Ref<CEnumFormatEtc>* out);

private:
    std::vector<FORMATETC> m_formats;
    size_t m_position;
};

class CIDataObject : public Object {
    KV_DECLARE_CLASS(CIDataObject, Object)
public:
    CIDataObject() = default;
    ~CIDataObject() override;

    // kInvalidArg for null arguments, else the first stored format whose
    // tymed shares a bit with the request's, of the same aspect and clipboard
    // format gives a duplicate of its medium (kOk); none: kFormatEtc.
    HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium);
    HRESULT GetDataHere(const FORMATETC*, STGMEDIUM*) { return ole::kNotImpl; }
    // kInvalidArg for null; kDvAspect without DVASPECT_CONTENT; kOk for the
    // first stored format whose tymed shares a bit and whose clipboard format
    // is the same; else the last examined one's kClipFormat (its tymed
    // matched) or kTymed (also with no stored format).
    HRESULT QueryGetData(const FORMATETC* format);
    HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) {
        return out ? ole::kSameFormatEtc : ole::kInvalidArg;
    }
    // Stores a copy of the format and the medium itself (release: the data
    // object owns it) or a duplicate of it.
    HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, bool release);
    // DATADIR_GET only (else kNotImpl): an enumerator over the stored formats.
    HRESULT EnumFormatEtc(DWORD direction, Ref<CEnumFormatEtc>* out);
    HRESULT DAdvise() { return ole::kAdviseNotSupported; }
    HRESULT DUnadvise() { return ole::kNotImpl; }
    HRESULT EnumDAdvise() { return ole::kAdviseNotSupported; }

    const std::vector<FORMATETC>& Formats() const { return m_formats; }

private:
    std::vector<FORMATETC> m_formats;
    std::vector<STGMEDIUM> m_media;
};

// A window that takes drops: the formats it accepts in order, the one the
// current drag offers, and what a drop does (the derived target's hooks).
class CIDropTarget : public Object {
    KV_DECLARE_CLASS(CIDropTarget, Object)
public:
    CIDropTarget() = default;
    void AddSupportedFormat(const FORMATETC& format) { m_accepted.push_back(format); }

    // kInvalidArg without data. The current format becomes the first accepted
    // one the data offers; the effect is DROPEFFECT_NONE without one, else
    // ChooseDropEffect's.
    HRESULT DragEnter(CIDataObject* data, DWORD keyState, DWORD* effect);
    // ChooseDropEffect, then HandleDragOver.
    HRESULT DragOver(DWORD keyState, DWORD* effect);
    // Forgets the format; HandleDragLeave.
    HRESULT DragLeave();
    // kInvalidArg without data. When an effect is allowed and a format was
    // found: GetData of it and HandleDrop (the medium released when that
    // answers true). Ends with no format and DROPEFFECT_NONE.
    HRESULT Drop(CIDataObject* data, DWORD keyState, DWORD* effect);

    // Ctrl+Shift link, Ctrl copy, Shift move, each only when the source
    // allows it; no key: the first allowed of copy, move, link. False (and
    // DROPEFFECT_NONE) without a format.
    bool ChooseDropEffect(DWORD keyState, DWORD* effect);

    const FORMATETC* CurrentFormat() const { return m_current; }

protected:
    // The dropped medium; true when it is to be released.
    virtual bool HandleDrop(const FORMATETC& format, STGMEDIUM& medium, DWORD* effect) = 0;
    // May lower the effect during a drag; the default keeps it.
    virtual bool HandleDragOver(DWORD, DWORD*) { return true; }
    virtual void HandleDragLeave() {}

private:
    std::vector<FORMATETC> m_accepted;
    const FORMATETC* m_current = nullptr;
    bool m_allowDrop = false;
};

// The formats a service list accepts, in this order: text (CF_TEXT) and the
// file list (CF_HDROP), both in global memory, content aspect, index -1.
void AddServiceListFormats(CIDropTarget* target);

// The effect a service list allows during a drag over it: none while its
// own drag-out runs or while it has no logged-on account.
DWORD ServiceListDragOverEffect(bool ownDragRunning, bool hasAccount, DWORD effect);

// The account shown for a service's start account: "root (Local System)"
// (the system account runs as root here), "Local Service", "Network Service"
// for the built-in accounts (any case), any other text unchanged.
TString<wchar_t> GetAccountDisplayName(const TString<wchar_t>& account);
