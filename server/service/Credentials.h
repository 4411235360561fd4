// Wiping secrets from memory: the buffer of a text (every copy that shares
// it, since texts share their buffer until one is written) is overwritten
// with zeros in a way the compiler does not drop.
#pragma once

#include <string.h>

#include "Framework/String.h"

namespace Credentials {

template <class T>
void Wipe(const TString<T>& text) {
    Ref<Buffer<T>> chars = text.GetCharacters();
    if (!chars || chars->GetCount() == 0) return;
    explicit_bzero(const_cast<T*>(chars->GetData()), chars->GetCount() * sizeof(T));
}

// Wipes the text's buffer when the scope ends (also when it ends by an
// exception).
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(const TString<T>& text) : m_text(text) {}
    ~WipeOnExit() { Wipe(m_text); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    TString<T> m_text;  // shares the buffer
};

}  // namespace Credentials
