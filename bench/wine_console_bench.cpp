// Console output under Wine: TStdio against a raw WriteFile loop of the
// same blocks, on Wine's console in a terminal. Run it in a terminal (a
// tmux pane), with the report going to a file:
//   cmake/wine-run.sh $PWD/build/windows/wineprefix build/windows/bin/wine_console_bench.exe report.txt [LINES]
// Each line is one block of 80 bytes, as an engine writes a screen: staged
// with BufferBytes and passed on with UnbufferBytes, against one WriteFile
// of the same 80 bytes (line feed as CR LF, as text mode gives it).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transport/stdio.h"

namespace {

double seconds() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(f.QuadPart);
}

void line(uint8_t* text, size_t length, int n) {
    for (size_t i = 0; i + 1 < length; ++i) text[i] = static_cast<uint8_t>('a' + (i + n) % 26);
    text[length - 1] = '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 500;
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) return 2;

    TStdio com;
    uint8_t text[80];
    double start = seconds();
    for (int n = 0; n < lines; ++n) {
        line(text, sizeof text, n);
        com.BufferBytes(text, sizeof text);
        com.UnbufferBytes();
    }
    const double stdio = seconds() - start;

    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    uint8_t crlf[81];
    start = seconds();
    for (int n = 0; n < lines; ++n) {
        line(crlf, sizeof crlf - 1, n);
        crlf[79] = '\r';
        crlf[80] = '\n';
        DWORD written = 0;
        WriteFile(out, crlf, sizeof crlf, &written, nullptr);
    }
    const double raw = seconds() - start;

    std::fprintf(report, "lines %d: TStdio %.3f s (%.3f ms a line), raw WriteFile %.3f s (%.3f ms a line), ratio %.2f\n",
                 lines, stdio, stdio * 1000 / lines, raw, raw * 1000 / lines, stdio / raw);
    std::fclose(report);
    return 0;
}
