// DebugTrace: the server's trace point. It takes printf-style texts (the
// workers' "FAILED (%d)\n", the clients' session and write traces, each
// access-log line) and writes nothing; it marks where a trace would go.
#pragma once

void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
