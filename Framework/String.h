// TString<T>: text that shares its character buffer between copies and copies
// it only when one holder changes it. TString<wchar_t> is wide text (UTF-32 in
// memory on Linux); TString<char> holds UTF-8. TStrings<T> is a list of
// strings whose copies share one list.
//
// Thread safety: a string may be read on several threads and copies handed
// between threads; changing one string object from two threads is not
// supported.
#pragma once

#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "Framework/Array.h"
#include "Framework/Buffer.h"
#include "platform/types.h"

template <class T>
class TStrings;

namespace kv_detail {
inline size_t Length(const char* s) { return strlen(s); }
inline size_t Length(const wchar_t* s) { return wcslen(s); }
// The characters before the first NUL among the first n (n when none is).
template <class T>
size_t BoundedLength(const T* s, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] == 0) return i;
    return n;
}
inline size_t BoundedLength(const char* s, size_t n) {
    const void* nul = n ? memchr(s, 0, n) : nullptr;
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : n;
}
inline size_t BoundedLength(const wchar_t* s, size_t n) {
    const wchar_t* nul = n ? wmemchr(s, 0, n) : nullptr;
    return nul ? static_cast<size_t>(nul - s) : n;
}
}  // namespace kv_detail

template <class T>
class TString : public Object {
    KV_DECLARE_CLASS(String, Object)
public:
    using Char = T;

    // The empty text holds no buffer: texts are made empty by the dozen for
    // every request a server reads (the fields of its objects), and each
    // buffer was two blocks of the heap.
    TString() {}
    TString(const T* s) { Assign(s, s ? static_cast<uint32_t>(kv_detail::Length(s)) : 0, true); }
    TString(const T* s, uint32_t count) { Assign(s, count, true); }
    TString(const TString& other) : Object(), m_chars(other.m_chars) {}
    TString(TString&& other) noexcept : Object(), m_chars(other.m_chars) {}
    // Narrow form: the buffer's bytes, with a NUL appended when appendNul.
    TString(const Buffer<char>& buffer, bool appendNul)
        requires std::is_same_v<T, char>
    {
        Assign(buffer.GetData(), buffer.GetCount(), appendNul);
    }
    TString(Ref<Buffer<char>> buffer, bool appendNul)
        requires std::is_same_v<T, char>
    {
        if (buffer)
            Assign(buffer->GetData(), buffer->GetCount(), appendNul);
        else
            Assign(nullptr, 0, true);
    }
    // Wide form: the system's message text of a Windows error code in a
    // language; "N/A" for code 0, the empty text when the system has none.
    TString(DWORD errorCode, DWORD languageId)
        requires std::is_same_v<T, wchar_t>;
    // Wide form: the buffer's bytes read as UTF-16 (little-endian code units,
    // surrogate pairs joined), with a NUL appended when appendNul.
    TString(const Buffer<wchar_t>& buffer, bool appendNul)
        requires std::is_same_v<T, wchar_t>;

    TString& operator=(const TString& other) {
        m_chars = other.m_chars;
        return *this;
    }
    TString& operator=(const T* s) {
        if (s == GetString()) return *this;
        Assign(s, s ? static_cast<uint32_t>(kv_detail::Length(s)) : 0, true);
        return *this;
    }

    // Replaces the text by count characters of data in a new buffer (without
    // data, or with none of it, the empty text, which holds no buffer). The
    // buffer is sized once: text is made on every step of parsing, and each
    // allocation counts.
    void Assign(const T* data, uint32_t count, bool appendNul) {
        if (!data || count == 0) {
            m_chars = Ref<Buffer<T>>();
            return;
        }
        Allocate(data, count, appendNul);
    }

    uint32_t GetLength() const {
        // Characters before the first NUL (a buffer assigned without a NUL
        // is read up to its end).
        // (A large document's length is asked for on every step of its
        // way out: memchr, not a loop.)
        return m_chars ? static_cast<uint32_t>(kv_detail::BoundedLength(m_chars->GetData(), m_chars->GetCount())) : 0;
    }
    // (No NUL is looked for through a large text to learn it is not empty.)
    bool IsEmpty() const { return !m_chars || m_chars->GetCount() == 0 || m_chars->GetData()[0] == 0; }
    // The character at index; a negative index counts from the end (-1 is the
    // last). An index outside the text gives NUL.
    T GetAt(int index) const {
        int length = static_cast<int>(GetLength());
        if (index < 0) index += length;
        return index >= 0 && index < length ? GetString()[index] : T();
    }
    const T* GetString() const { return m_chars ? m_chars->GetData() : kNoCharacters; }
    // A writable pointer; a shared buffer is copied first.
    T* GetBuffer() {
        MakePrivate();
        return m_chars->GetData();
    }
    // The buffer the text shares with its copies; none for the empty text.
    Ref<Buffer<T>> GetCharacters() const { return m_chars; }

    int Compare(const T* s) const;
    int CompareNoCase(const T* s) const;
    bool operator==(const T* s) const {
        if (!s || !*s) return IsEmpty();
        return Compare(s) == 0;
    }
    bool operator!=(const T* s) const { return !(*this == s); }
    bool operator==(const TString& o) const { return *this == o.GetString(); }
    bool operator!=(const TString& o) const { return !(*this == o.GetString()); }
    // Ordinal order, the key order of tables.
    bool operator<(const TString& o) const { return Compare(o.GetString()) < 0; }

    int Find(const T* s) const;
    int FindNoCase(const T* s) const;
    int FindChar(T ch, int start = 0) const;
    int FindChar(T ch, int start, int n) const;  // the n-th occurrence, n from 1
    int ReverseFind(T ch) const;
    bool IsNumber() const;

    int32_t ToLong() const;
    uint32_t ToULong() const;
    uint64_t ToUInt64() const;
    float ToFloat() const;

    // REQUIRES: start <= length, start + count <= length; count -1: to the end.
    TString Mid(int start, int count = -1) const;
    TString Left(int count) const { return Mid(0, count); }
    TString TrimLeft() const;
    TString TrimRight() const;
    TString Trim() const;
    int Remove(T ch);
    int ReplaceChar(T a, T b);
    int Replace(const T* s, const T* r);
    TString ToUpper() const;
    TString ToLower() const;

    TString operator+(const T* s) const {
        TString result(*this);
        if (s) result.Append(s);
        return result;
    }
    TString operator+(const TString& s) const { return *this + s.GetString(); }
    TString operator+(T ch) const {
        TString result(*this);
        result.Append(ch);
        return result;
    }
    TString& operator+=(const T* s) {
        if (s) Append(s);
        return *this;
    }
    TString& operator+=(const TString& s) { return *this += s.GetString(); }
    TString& operator+=(T ch) {
        Append(ch);
        return *this;
    }
    void Append(const T* s) { Append(s, s ? static_cast<uint32_t>(kv_detail::Length(s)) : 0); }
    void Append(const T* s, uint32_t count) {
        if (!s || count == 0) return;
        MakePrivate();
        m_chars->Insert(s, GetLength(), count);
    }
    void Append(T ch) {
        if (ch == 0) return;
        Append(&ch, 1);
    }

    // printf-style formatting into a bounded buffer (8192 characters for the
    // wide form, 8192 bytes for the narrow); longer output is cut, never
    // overflows. The wide form takes wide string arguments as %ls.
    void Format(const T* format, ...);
    void FormatArgs(const T* format, va_list args);
    static TString Formatted(const T* format, ...);

    // Narrow: the UTF-8 text as wide text; bytes that are not UTF-8 become
    // U+FFFD and the rest stays (Utf8ToWide refuses such a text instead).
    TString<wchar_t> ToWide() const
        requires std::is_same_v<T, char>;
    // Wide: the text as UTF-8; a value that is not a character becomes U+FFFD.
    TString<char> ToUtf8() const
        requires std::is_same_v<T, wchar_t>;

    TStrings<T> Split(T ch) const;

private:
    // A buffer of its own, to be written (the empty text's too).
    void MakePrivate() {
        if (!m_chars || m_chars->GetRefCount() > 1) Allocate(GetString(), GetLength(), true);
    }
    // REQUIRES: data (count characters) is not null, and count > 0 or
    // appendNul (a buffer holds at least one character).
    void Allocate(const T* data, uint32_t count, bool appendNul) {
        Ref<Buffer<T>> chars = new Buffer<T>();
        uint32_t total = count + (appendNul ? 1 : 0);
        T* block = static_cast<T*>(chars->Allocate(total * static_cast<uint32_t>(sizeof(T)), false));
        memcpy(block, data, count * sizeof(T));
        if (appendNul) block[total - 1] = 0;
        m_chars = chars;
    }

    static constexpr T kNoCharacters[1] = {};

    Ref<Buffer<T>> m_chars;
};

using WString = TString<wchar_t>;
using AString = TString<char>;

// UTF-8 <-> wide conversions used by the strings (exposed for callers that
// convert raw data). Utf8ToWide refuses a text that is not UTF-8: false,
// out unchanged; for a text that must be refused then. Utf8ToWideReplacing,
// ToWide and FromUtf8 never fail: each byte sequence that is not UTF-8
// becomes U+FFFD and the rest stays, for text from outside that must be
// shown or used whatever it holds (program output, file and account names).
bool Utf8ToWide(const char* data, size_t length, TString<wchar_t>& out);
TString<wchar_t> Utf8ToWideReplacing(const char* data, size_t length);
TString<char> WideToUtf8(const wchar_t* data, size_t length);
inline TString<wchar_t> FromUtf8(const char* s) {
    return s ? Utf8ToWideReplacing(s, strlen(s)) : TString<wchar_t>();
}

template <class T>
class TStrings : public Object {
    KV_DECLARE_CLASS(Strings, Object)
public:
    TStrings() : m_items(new ObjArray<TString<T>>()) {}
    explicit TStrings(const T* first) : TStrings() {
        if (first) Add(TString<T>(first));
    }
    TStrings(const TStrings& other) : Object(), m_items(other.m_items) {}
    TStrings& operator=(const TStrings& other) {
        m_items = other.m_items;
        return *this;
    }

    // Gives this holder a new empty list; other holders keep the old one.
    void Clear() { m_items = new ObjArray<TString<T>>(); }
    uint32_t GetCount() const { return m_items->GetCount(); }
    TString<T>& operator[](uint32_t i) const { return (*m_items)[i]; }
    void Add(const TString<T>& s) const { m_items->Add(s); }
    void Add(const T* s) const { m_items->Add(TString<T>(s)); }
    void RemoveAt(uint32_t i) const { m_items->RemoveAt(i); }
    Ref<ObjArray<TString<T>>> GetItems() const { return m_items; }
    bool Contains(const T* s) const {
        for (uint32_t i = 0; i < GetCount(); ++i)
            if ((*this)[i] == s) return true;
        return false;
    }

    // All items in order; ch goes before an item only when the text built so
    // far is not empty.
    TString<T> Join(T ch) const {
        TString<T> out;
        for (uint32_t i = 0; i < GetCount(); ++i) {
            if (!out.IsEmpty()) out.Append(ch);
            out.Append((*this)[i].GetString());
        }
        return out;
    }

    // Every string with its terminating NUL, then one more NUL (a list in
    // the double-NUL form of file-dialog filters).
    Ref<Buffer<T>> ToMultiString() const {
        Ref<Buffer<T>> out = new Buffer<T>();
        T nul = 0;
        for (uint32_t i = 0; i < GetCount(); ++i) {
            const TString<T>& s = (*this)[i];
            out->Append(s.GetString(), s.GetLength());
            out->Append(&nul, 1);
        }
        out->Append(&nul, 1);
        return out;
    }

private:
    Ref<ObjArray<TString<T>>> m_items;
};

using WStrings = TStrings<wchar_t>;
using AStrings = TStrings<char>;

template <class T>
TStrings<T> TString<T>::Split(T ch) const {
    TStrings<T> parts;
    uint32_t n = GetLength();
    if (n == 0) return parts;
    const T* p = GetString();
    uint32_t begin = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] == ch) {
            parts.Add(TString<T>(p + begin, i - begin));
            begin = i + 1;
        }
    }
    parts.Add(TString<T>(p + begin, n - begin));
    return parts;
}

extern template class TString<char>;
extern template class TString<wchar_t>;

template <class T>
Ref<Buffer<T>> Buffer<T>::FromString(TString<T> text) {
    return Ref<Buffer<T>>(new Buffer<T>(text.GetString(), text.GetLength()));
}
