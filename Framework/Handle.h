// Handle: owner of one Windows handle (a layer object of platform/), closed
// when the Handle is destroyed. INVALID_HANDLE_VALUE when empty.
#pragma once

#include "Framework/Object.h"
#include "platform/handles.h"

class Handle : public Object {
    KV_DECLARE_CLASS(Handle, Object)
public:
    Handle() : m_handle(INVALID_HANDLE_VALUE) {}
    explicit Handle(HANDLE h) : m_handle(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() override { Close(); }

    HANDLE Get() const { return m_handle; }
    operator HANDLE() const { return m_handle; }
    bool IsValid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

    // Closes the held handle (if any) and takes h.
    void Attach(HANDLE h) {
        if (h == m_handle) return;
        Close();
        m_handle = h;
    }
    // Gives the handle up without closing it.
    HANDLE Detach() {
        HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }
    void Close() {
        if (IsValid()) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};
