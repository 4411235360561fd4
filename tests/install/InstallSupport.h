// Helpers of the installation tests: fixture definitions, text conversion
// and raw registry reads.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Framework/String.h"
#include "model/Definition.h"
#include "platform/registry.h"

namespace install_test {

inline std::string Narrow(const TString<wchar_t>& text) { return text.ToUtf8().GetString(); }
inline std::string Narrow(const wchar_t* text) { return Narrow(TString<wchar_t>(text)); }
inline std::wstring Wide(const std::string& text) {
    TString<wchar_t> wide = TString<char>(text.c_str()).ToWide();
    return std::wstring(wide.GetString(), wide.GetLength());
}

// The bytes of a wide text as the registry keeps them (wchar_t units).
inline std::string Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// A Daemon loaded from a fixture file: tests/install/data/<name>, else
// tests/model/data/<name>. Empty when it does not load.
inline Ref<Sprocklet::Daemon> FixtureDaemon(const char* name) {
    for (const char* folder : {"/install/data/", "/model/data/"}) {
        std::ifstream in(std::string(KV_TEST_SOURCE_DIR) + folder + name, std::ios::binary);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        std::string bytes = text.str();
        Ref<Sprocklet::Daemon> daemon = new Sprocklet::Daemon();
        Ref<Buffer<unsigned char>> buffer = new Buffer<unsigned char>(
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        if (!daemon->LoadFromSource(buffer)) return Ref<Sprocklet::Daemon>();
        return daemon;
    }
    return Ref<Sprocklet::Daemon>();
}

struct RegValue {
    bool found = false;
    DWORD type = 0;
    std::string bytes;
};

// One value of a key under HKEY_LOCAL_MACHINE, read by the size-then-fill
// pattern.
inline RegValue ReadValue(const std::wstring& path, const wchar_t* name) {
    RegValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        if (RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(value.bytes.data()), &size) ==
            ERROR_SUCCESS) {
            value.bytes.resize(size);
            value.found = true;
        }
    }
    RegCloseKey(key);
    return value;
}

}  // namespace install_test
