// The error table and the errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <set>
#include <thread>

#include "platform/errors.h"

namespace {

// Checks that the error table agrees row by row with the lookup by code and with FormatMessageW,
// that errno values translate to the listed Win32 and Winsock codes, and that the last error
// belongs to one thread. The mapping test leans on the table too, since both codes of a row must
// have a name there. The tests share no data and can run in any order.
TEST(ErrorTable, EveryRowHasANameAndTextAndIsSorted) {
    size_t count = 0;
    const platform::ErrorRow* rows = platform::ErrorTable(&count);
    ASSERT_GT(count, 50u);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].name);
        if (i) {
            // Strictly ascending order also rules out two rows with the same code.
            EXPECT_LT(rows[i - 1].code, rows[i].code);
        }
        EXPECT_TRUE(names.insert(rows[i].name).second) << "duplicate name";
        ASSERT_NE(rows[i].text, nullptr);
        size_t len = wcslen(rows[i].text);
        ASSERT_GT(len, 0u);
        EXPECT_EQ(rows[i].text[len - 1], L'.');
        EXPECT_STREQ(platform::ErrorName(rows[i].code), rows[i].name);
        wchar_t* text = nullptr;
        // Inserts are ignored because no arguments are passed; a text holding %1 must come back
        // unexpanded to match its row.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, rows[i].code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        // The system text adds \r\n, hence two more characters. Stopping on a mismatch keeps a
        // null text out of std::wstring.
        ASSERT_EQ(n, len + 2);
        EXPECT_EQ(std::wstring(text), std::wstring(rows[i].text) + L"\r\n");
        LocalFree(text);
    }
    SetLastError(0);
    wchar_t* text = nullptr;
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7fff0000, 0,
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), 317u);
}

TEST(Errors, ErrnoMapsToWindowsCodes) {
    struct Row {
        int err;
        DWORD win32;
        DWORD wsa;
    } rows[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND, WSAEINVAL}, {EACCES, ERROR_ACCESS_DENIED, WSAEACCES},
        {EEXIST, ERROR_ALREADY_EXISTS, WSAEINVAL}, {EINVAL, ERROR_INVALID_PARAMETER, WSAEINVAL},
        {EPIPE, ERROR_BROKEN_PIPE, WSAECONNRESET}, {ECONNRESET, ERROR_GEN_FAILURE, WSAECONNRESET},
        {ETIMEDOUT, ERROR_TIMEOUT, WSAETIMEDOUT},  {ECONNREFUSED, ERROR_CONNECTION_REFUSED, WSAECONNREFUSED},
        {EAGAIN, ERROR_NO_DATA, WSAEWOULDBLOCK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.err);
        EXPECT_EQ(platform::ErrnoToWin32(r.err), r.win32);
        EXPECT_EQ(platform::ErrnoToWsa(r.err), r.wsa);
        EXPECT_NE(platform::ErrorName(r.win32), nullptr);
        EXPECT_NE(platform::ErrorName(r.wsa), nullptr);
    }
}

TEST(Errors, LastErrorIsPerThread) {
    SetLastError(5);
    std::thread([] {
        // A new thread starts at 0 and does not inherit the 5 of its creator.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(87);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
