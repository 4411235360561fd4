// Writes numbered lines of 100 bytes to standard output as fast as it can,
// through a buffer of WRITE bytes (65536 unless given), so each write(2)
// passes WRITE bytes; 100 writes every line by itself. Then writes
// "<start> <end>" (seconds since the epoch, fractions) to the file named by
// its second argument. Usage: output_bench_writer LINES FILE [WRITE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    long lines = std::atol(argv[1]);
    static char buffer[1 << 16];
    long write = argc == 4 ? std::atol(argv[3]) : static_cast<long>(sizeof buffer);
    if (write < 1 || write > static_cast<long>(sizeof buffer)) return 2;
    std::setvbuf(stdout, buffer, _IOFBF, static_cast<size_t>(write));
    char line[101];
    std::memset(line, 'x', sizeof line);
    double start = Now();
    for (long i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "line %010ld ", i);
        line[16] = 'x';  // the terminator snprintf left
        line[99] = '\n';
        if (std::fwrite(line, 1, 100, stdout) != 100) return 1;
    }
    if (std::fflush(stdout) != 0) return 1;
    double end = Now();
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 1;
    std::fprintf(f, "%.6f %.6f\n", start, end);
    std::fclose(f);
    return 0;
}
