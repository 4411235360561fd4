// The cost of one change of the machine's registry, which publishes its
// copies for the other users: with no services, and with many services whose
// definitions (start parameters, environment) are left out of the public
// copy and kept in a copy for each account they run under.
//
// registry_publish_bench [services] [accounts] [rounds] (as root): services
// definitions of 4 KB, spread over that many ordinary accounts (existing
// system users) besides the local system account.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/TempRoot.h"

namespace {

double MedianWriteMs(int rounds) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return -1;
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        DWORD v = static_cast<DWORD>(i);
        auto start = std::chrono::steady_clock::now();
        RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    RegCloseKey(key);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        fprintf(stderr, "run as root\n");
        return 2;
    }
    int services = argc > 1 ? atoi(argv[1]) : 500;
    int accounts = argc > 2 ? atoi(argv[2]) : 3;
    int rounds = argc > 3 ? atoi(argv[3]) : 40;
    const wchar_t* names[] = {L"daemon", L"bin", L"sys", L"NT AUTHORITY\\LocalService"};
    accounts = std::min(accounts, 4);
    TempRoot root;
    chmod(root.Path().c_str(), 0755);
    double empty = MedianWriteMs(rounds);
    std::string document(4096, 'x');
    for (int i = 0; i < services; ++i) {
        std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\bench" + std::to_wstring(i);
        HKEY key = nullptr, parameters = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        SetText(key, L"ImagePath", L"/usr/bin/sprocklet -s bench" + std::to_wstring(i));
        if (accounts > 0 && i % 4 == 0) SetText(key, L"ObjectName", names[(i / 4) % accounts]);
        RegCreateKeyExW(key, L"Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parameters, nullptr);
        RegSetValueExW(parameters, L"Configuration", 0, REG_BINARY, reinterpret_cast<const BYTE*>(document.data()),
                       static_cast<DWORD>(document.size()));
        RegCloseKey(parameters);
        RegCloseKey(key);
    }
    double full = MedianWriteMs(rounds);
    printf("one change, median of %d: no services %.2f ms; %d services (a quarter under %d ordinary accounts) %.2f ms\n",
           rounds, empty, services, accounts, full);
    return 0;
}
