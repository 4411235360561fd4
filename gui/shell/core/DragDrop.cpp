/*
 * Carries data and effects through a drag and drop. A data object keeps formats and media in two
 * parallel lists and hands out duplicates, so a receiver can release what it got without touching
 * the stored data. A drop target picks a format in DragEnter, recomputes the effect in DragOver,
 * and in Drop fetches that format's medium for the derived class; DragLeave or Drop ends the
 * cycle. The remaining functions pack file lists and text into media, read them back, and hold the
 * rules of a service list.
 */
#include "gui/shell/core/DragDrop.h"

#include <cstring>

// ---- media ----

STGMEDIUM DuplicateStgMedium(const STGMEDIUM& source, const FORMATETC&) {
    STGMEDIUM copy;
    // The switch compares the whole value, so tymed must name exactly one kind here; a mix of bits
    // reaches the default and yields a copy without data.
    switch (source.tymed) {
    case TYMED_HGLOBAL:
    case TYMED_GDI:
    case TYMED_MFPICT:
    case TYMED_ENHMF:
        // The buffer's class tells bytes from wide characters, since tymed is the same for text
        // and for a file list. Data of another class leaves the copy's data empty while its tymed
        // is still set.
        if (auto* bytes = dynamic_cast<Buffer<char>*>(source.data.Get()))
            copy.data = new Buffer<char>(*bytes);
        else if (auto* wide = dynamic_cast<Buffer<wchar_t>*>(source.data.Get()))
            copy.data = new Buffer<wchar_t>(*wide);
        break;
    case TYMED_FILE:
        if (auto* name = dynamic_cast<TString<wchar_t>*>(source.data.Get()))
            copy.data = new TString<wchar_t>(name->GetString());
        break;
    case TYMED_ISTREAM:
    case TYMED_ISTORAGE:
        copy.data = source.data;
        break;
    default:
        break;
    }
    copy.tymed = source.tymed;
    copy.releaseOwner = source.releaseOwner;
    return copy;
}

void ReleaseStgMedium(STGMEDIUM& medium) {
    medium.data = Ref<Object>();
    medium.releaseOwner = Ref<Object>();
    medium.tymed = TYMED_NULL;
}

STGMEDIUM MakeFileListMedium(const TStrings<wchar_t>& paths) {
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.data = paths.ToMultiString();
    return medium;
}

// Cuts the buffer at each NUL and stops at an empty entry or at the buffer's count, so a list
// without its closing NUL is not read past its end. For "a", NUL, "bc", NUL, NUL the paths are
// taken at i = 1 (start 0, length 1) and i = 4 (start 2, length 2); at i = 5 start is 5 too, which
// ends the list. Characters after the last NUL are not returned.
TStrings<wchar_t> DragQueryFiles(const STGMEDIUM& medium) {
    TStrings<wchar_t> paths;
    auto* list = dynamic_cast<Buffer<wchar_t>*>(medium.data.Get());
    if (!list) return paths;
    const wchar_t* p = list->GetData();
    uint32_t n = list->GetCount(), start = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != 0) continue;
        if (i == start) break;  // the closing NUL
        paths.Add(TString<wchar_t>(p + start, i - start));
        start = i + 1;
    }
    return paths;
}

STGMEDIUM MakeTextMedium(const TString<char>& text) {
    STGMEDIUM medium;
    medium.tymed = TYMED_HGLOBAL;
    medium.data = Buffer<char>::FromString(text);
    return medium;
}

// The length comes from the buffer's count because the bytes carry no NUL. A medium that holds
// something else, such as a file list's wide buffer, gives empty text.
TString<char> MediumText(const STGMEDIUM& medium) {
    auto* bytes = dynamic_cast<Buffer<char>*>(medium.data.Get());
    return bytes ? TString<char>(bytes->GetData(), bytes->GetCount()) : TString<char>();
}

// ---- drop source ----

HRESULT CIDropSource::QueryContinueDrag(bool escapePressed, DWORD keyState) {
    // Escape is tested before the buttons, so a drag cancelled while the button goes up does not
    // count as dropped.
    if (escapePressed) return ole::kCancel;
    if (!(keyState & (MK_LBUTTON | MK_RBUTTON))) {
        m_dropped = true;
        return ole::kDrop;
    }
    return ole::kOk;
}

// ---- format enumerator ----

HRESULT CEnumFormatEtc::Next(ULONG count, FORMATETC* out, ULONG* fetched) {
    // Set before the checks so that the caller reads 0 on an early return too. With two formats
    // left, Next(3) copies both, sets fetched to 2 and answers kFalse.
    if (fetched) *fetched = 0;
    if (count == 0 || !out || m_position >= m_formats.size() || (count != 1 && !fetched)) return ole::kFalse;
    ULONG copied = 0;
    while (copied < count && m_position < m_formats.size()) out[copied++] = m_formats[m_position++];
    if (fetched) *fetched = copied;
    return copied == count ? ole::kOk : ole::kFalse;
}

HRESULT CEnumFormatEtc::Skip(ULONG count) {
    // With three formats and the position at 1, Skip(1) moves to 2, while Skip(2) would reach 3
    // and is refused.
    if (m_position + count >= m_formats.size()) return ole::kFalse;
    m_position += count;
    return ole::kOk;
}

HRESULT CEnumFormatEtc::Reset() {
    m_position = 0;
    return ole::kOk;
}

// The clone gets its own copy of the formats, so the two enumerators advance independently.
HRESULT CEnumFormatEtc::Clone(Ref<CEnumFormatEtc>* out) {
    if (!out) return ole::kPointer;
    *out = new CEnumFormatEtc(m_formats, m_position);
    return ole::kOk;
}

// ---- data object ----

CIDataObject::~CIDataObject() {
    for (STGMEDIUM& medium : m_media) ReleaseStgMedium(medium);
}

HRESULT CIDataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
    if (!format || !medium) return ole::kInvalidArg;
    // Cleared before the search, so a request that finds nothing does not leave the caller's
    // earlier data in the medium.
    medium->data = Ref<Object>();
    for (size_t i = 0; i < m_formats.size(); ++i) {
        const FORMATETC& f = m_formats[i];
        if ((f.tymed & format->tymed) && f.dwAspect == format->dwAspect && f.cfFormat == format->cfFormat) {
            *medium = DuplicateStgMedium(m_media[i], f);
            return ole::kOk;
        }
    }
    return ole::kFormatEtc;
}

HRESULT CIDataObject::QueryGetData(const FORMATETC* format) {
    if (!format) return ole::kInvalidArg;
    if (!(format->dwAspect & DVASPECT_CONTENT)) return ole::kDvAspect;
    // Each stored format that does not match overwrites the result, so the order of the stored
    // formats decides which error is reported. Only the request's aspect is tested here, whereas
    // GetData also compares it with the stored one.
    HRESULT result = ole::kTymed;
    for (const FORMATETC& f : m_formats) {
        if (f.tymed & format->tymed) {
            if (f.cfFormat == format->cfFormat) return ole::kOk;
            result = ole::kClipFormat;
        } else {
            result = ole::kTymed;
        }
    }
    return result;
}

// Both lists must grow together, as GetData uses one index for both. A format stored twice is
// appended, not replaced, and GetData keeps answering with the first.
HRESULT CIDataObject::SetData(const FORMATETC* format, STGMEDIUM* medium, bool release) {
    if (!format || !medium) return ole::kInvalidArg;
    m_formats.push_back(*format);
    m_media.push_back(release ? *medium : DuplicateStgMedium(*medium, *format));
    return ole::kOk;
}

HRESULT CIDataObject::EnumFormatEtc(DWORD direction, Ref<CEnumFormatEtc>* out) {
    if (!out) return ole::kPointer;
    if (direction != DATADIR_GET) return ole::kNotImpl;
    *out = new CEnumFormatEtc(m_formats);
    return ole::kOk;
}

// ---- drop target ----

bool CIDropTarget::ChooseDropEffect(DWORD keyState, DWORD* effect) {
    if (!m_allowDrop) {
        *effect = DROPEFFECT_NONE;
        return false;
    }
    // On entry the effect is the mask the source allows, on return the single one chosen, so the
    // caller must put the mask back before each call. With copy and move allowed (3), Ctrl+Shift
    // wants link (4) and gets none; no key gives copy.
    DWORD allowed = *effect;
    bool ctrl = keyState & MK_CONTROL, shift = keyState & MK_SHIFT;
    if (ctrl || shift) {
        DWORD wanted = ctrl && shift ? DROPEFFECT_LINK : ctrl ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
        *effect = (allowed & wanted) ? wanted : DROPEFFECT_NONE;
    } else if (allowed & DROPEFFECT_COPY) {
        *effect = DROPEFFECT_COPY;
    } else if (allowed & DROPEFFECT_MOVE) {
        *effect = DROPEFFECT_MOVE;
    } else if (allowed & DROPEFFECT_LINK) {
        *effect = DROPEFFECT_LINK;
    } else {
        *effect = DROPEFFECT_NONE;
    }
    return *effect != DROPEFFECT_NONE;
}

HRESULT CIDropTarget::DragEnter(CIDataObject* data, DWORD keyState, DWORD* effect) {
    if (!data || !effect) return ole::kInvalidArg;
    m_current = nullptr;
    for (const FORMATETC& f : m_accepted)
        if (data->QueryGetData(&f) == ole::kOk) {
            // This points into m_accepted, so no format may be added until DragLeave or Drop has
            // reset it: a growing vector could move its elements.
            m_current = &f;
            break;
        }
    m_allowDrop = m_current != nullptr;
    if (!m_allowDrop)
        *effect = DROPEFFECT_NONE;
    else
        ChooseDropEffect(keyState, effect);
    return ole::kOk;
}

HRESULT CIDropTarget::DragOver(DWORD keyState, DWORD* effect) {
    if (!effect) return ole::kInvalidArg;
    ChooseDropEffect(keyState, effect);
    HandleDragOver(keyState, effect);
    return ole::kOk;
}

HRESULT CIDropTarget::DragLeave() {
    m_allowDrop = false;
    m_current = nullptr;
    HandleDragLeave();
    return ole::kOk;
}

HRESULT CIDropTarget::Drop(CIDataObject* data, DWORD keyState, DWORD* effect) {
    if (!data || !effect) return ole::kInvalidArg;
    // The effect is computed again because the keys may have changed since the last DragOver. If
    // GetData fails, HandleDrop is not called, yet the state below is still reset.
    if (ChooseDropEffect(keyState, effect) && m_allowDrop && m_current) {
        STGMEDIUM medium;
        if (data->GetData(m_current, &medium) == ole::kOk) {
            if (HandleDrop(*m_current, medium, effect)) ReleaseStgMedium(medium);
        }
    }
    m_allowDrop = false;
    *effect = DROPEFFECT_NONE;
    m_current = nullptr;
    return ole::kOk;
}

// ---- service list pieces ----

void AddServiceListFormats(CIDropTarget* target) {
    // DragEnter takes the first accepted format that is offered, so a drag with both text and
    // files arrives as text. The other fields rely on FORMATETC's defaults.
    for (uint32_t format : {CF_TEXT, CF_HDROP}) {
        FORMATETC f;
        f.cfFormat = format;
        target->AddSupportedFormat(f);
    }
}

DWORD ServiceListDragOverEffect(bool ownDragRunning, bool hasAccount, DWORD effect) {
    return ownDragRunning || !hasAccount ? DROPEFFECT_NONE : effect;
}

TString<wchar_t> GetAccountDisplayName(const TString<wchar_t>& account) {
    if (account.CompareNoCase(L"LocalSystem") == 0) return TString<wchar_t>(L"root (Local System)");
    if (account.CompareNoCase(L"NT AUTHORITY\\LOCAL SERVICE") == 0 ||
        account.CompareNoCase(L"NT AUTHORITY\\LOCALSERVICE") == 0)
        return TString<wchar_t>(L"Local Service");
    if (account.CompareNoCase(L"NT AUTHORITY\\NETWORK SERVICE") == 0 ||
        account.CompareNoCase(L"NT AUTHORITY\\NETWORKSERVICE") == 0)
        return TString<wchar_t>(L"Network Service");
    return account;
}
