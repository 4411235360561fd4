// Pop-up answering: the window helpers behind Popups::Answer and
// Popup::Answer (their bodies are in Popups.cpp).
//
// A program's pop-up rules are tried, once per supervision step, on the
// visible dialog windows of its process. The helpers below read a window's
// title, its static texts and its buttons through the desktop layer.
//
// Thread safety: the functions may be called from any thread; the iterators
// belong to the thread that made them. Nothing returned is owned elsewhere.
#pragma once

#include "Framework/String.h"
#include "platform/desktop.h"

namespace Sprocklet {

// Collects window handles from a window enumeration into an array of fixed
// capacity; windows past the capacity are left out.
class CWindowIterator {
public:
    explicit CWindowIterator(uint32_t capacity);
    virtual ~CWindowIterator();
    CWindowIterator(const CWindowIterator&) = delete;
    CWindowIterator& operator=(const CWindowIterator&) = delete;

    // Stores the window when Accept says so and there is room; always lets
    // the enumeration go on.
    virtual void OnWindow(HWND window);
    // Whether to keep a window: every window here.
    virtual bool Accept(HWND window);

    // The enumeration callback; param is the iterator.
    static BOOL EnumProc(HWND window, LPARAM param);

    uint32_t GetCount() const { return m_count; }
    HWND GetAt(uint32_t index) const { return index < m_count ? m_windows[index] : nullptr; }

protected:
    HWND* m_windows;
    uint32_t m_capacity;
    uint32_t m_count;
};

// Keeps the visible windows of one process.
class CMainWindowIterator : public CWindowIterator {
public:
    CMainWindowIterator(DWORD processId, uint32_t capacity);
    // WS_VISIBLE in the window's style and the window belongs to the process.
    bool Accept(HWND window) override;

protected:
    DWORD m_processId;
};

// The command id of a response: 1 to 11 for "#IDOK" .. "#IDCONTINUE"
// (compared exactly), else the control id of the window's button with that
// caption, else 0.
int ResponseToCommandId(HWND window, TString<wchar_t> response);
// A button of the window or of its descendants, depth first, whose text
// without its "&" marks equals the caption ignoring ASCII case; null when
// none.
HWND FindButton(HWND window, const wchar_t* caption);
// The texts of the window's static controls and of its descendants', depth
// first, each followed by "\n"; empty when there are none.
TString<wchar_t> CollectStaticText(HWND window);
// A window's title; empty when it has none or is gone.
TString<wchar_t> GetWindowTextString(HWND window);

}  // namespace Sprocklet
