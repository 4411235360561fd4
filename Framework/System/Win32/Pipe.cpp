#include "Framework/System/Win32/Pipe.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint32_t kChunk = 1024;
constexpr DWORD kStepMs = 10;

}  // namespace

bool Pipe::Open(Ref<Object> target) {
    target = Ref<Object>();
    return false;
}

void Pipe::Close() { m_handle.Close(); }

uint32_t Pipe::GetAvailable() {
    DWORD total = 0;
    if (!PeekNamedPipe(m_handle.Get(), nullptr, 0, nullptr, &total, nullptr) || total == 0) return kFailed;
    return total;
}

uint32_t Pipe::Read(int, void* buffer, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(m_handle.Get(), buffer, count, &got, nullptr)) return kFailed;
    return got;
}

uint32_t Pipe::Write(const void* buffer, uint32_t count) {
    DWORD written = 0;
    if (!WriteFile(m_handle.Get(), buffer, count, &written, nullptr)) return 0;
    return written;
}

// Waits for data in 10 ms steps (at most timeout / 10 of them), then makes
// one read of up to 1024 bytes. A silent writer therefore cannot hold the
// caller past about the time-out.
Ref<Buffer<unsigned char>> Pipe::ReadBuffer(uint32_t n, int32_t timeoutMs) {
    Ref<Buffer<unsigned char>> result = new Buffer<unsigned char>();
    int32_t attempts = timeoutMs / 10;
    if (attempts <= 0 || n == 0 || !IsOpen()) return result;
    while (attempts > 0 && !platform::WaitReadable(m_handle.Get(), kStepMs)) --attempts;
    if (attempts == 0) return result;
    unsigned char block[kChunk] = {};
    uint32_t got = Read(0, block, n < kChunk ? n : kChunk);
    if (got != 0 && got != kFailed) result->Append(block, got);
    return result;
}

// Collects exactly n bytes. Each 10 ms without data (a silent writer, or a
// failing read once the writer has gone) uses one unit of the budget of
// timeout / 10; every read that brings bytes restores the whole budget.
Ref<Buffer<unsigned char>> Pipe::ReadFully(uint32_t n, int32_t timeoutMs) {
    Ref<Buffer<unsigned char>> result = new Buffer<unsigned char>();
    const int32_t fullBudget = timeoutMs / 10;
    int32_t budget = fullBudget;
    unsigned char block[kChunk];
    while (budget > 0 && result->GetSize() < n) {
        if (!IsOpen()) break;
        if (!platform::WaitReadable(m_handle.Get(), kStepMs)) {
            --budget;
            continue;
        }
        uint32_t missing = n - result->GetSize();
        uint32_t got = Read(0, block, missing < kChunk ? missing : kChunk);
        if (got != 0 && got != kFailed) {
            result->Append(block, got);
            budget = fullBudget;
        } else {
            Sleep(kStepMs);
            --budget;
        }
    }
    if (result->GetSize() != n) return Ref<Buffer<unsigned char>>();
    return result;
}
