// How fast the hot paths are: staging bytes for a line, writing the console
// transport's output in text mode, decoding and assembling terminal keys,
// and code page 437 for UTF-8 terminals.
// The console benchmark writes to standard output, so send the report
// elsewhere:
//   bin/comm_bench --benchmark_out=/dev/stderr --benchmark_out_format=console >/dev/null

#include <benchmark/benchmark.h>

#include <cstring>

#include "tests/support/idle_line.h"
#include "transport/terminal/codepage.h"
#include "transport/terminal/keymap.h"
#include "transport/staging.h"
#include "transport/stdio.h"

namespace {

// A line whose writes cost only the copy, so the staging itself is measured.
class MemoryLine : public IdleLine {
public:
    uint8_t sink[128];
    size_t writes = 0;

    void BufferByte(uint8_t b) override { comm::stageByte(*this, b); }
    void UnbufferBytes() override {
        std::memcpy(sink, TxBuffer, TxBytes);
        ++writes;
        comm::dropWritten(*this, TxBytes);
    }
};

void StageBytes(benchmark::State& state) {
    MemoryLine line;
    TCom& com = line;
    uint8_t b = 0;
    for (auto _ : state) com.BufferByte(b++);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes/write"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / static_cast<double>(line.writes ? line.writes : 1));
}
BENCHMARK(StageBytes);

// A screenful of text, one line feed per 80 bytes, as the engine writes it.
void StdioBufferBytes(benchmark::State& state) {
    TStdio com;
    uint8_t text[2000];
    for (size_t i = 0; i < sizeof text; ++i) text[i] = i % 80 == 79 ? '\n' : static_cast<uint8_t>('a' + i % 26);
    for (auto _ : state) {
        com.BufferBytes(text, sizeof text);
        com.UnbufferBytes();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof text));
}
BENCHMARK(StdioBufferBytes);

void DecodeKeys(benchmark::State& state) {
    static const char* const kTyped[] = {"a", "\x1b[A", "\x1bOP", "\x1b[24~", "\x1b[1;5D", "\r", "\x1bOM"};
    comm::platform::ConsoleKey key{};
    size_t used = 0;
    size_t keys = 0;
    for (auto _ : state) {
        for (const char* t : kTyped) {
            benchmark::DoNotOptimize(comm::platform::decodeKey(reinterpret_cast<const uint8_t*>(t), std::strlen(t), false, key, used));
            ++keys;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(keys));
}
BENCHMARK(DecodeKeys);

// Keys as the console assembles them from what it reads: a paste of plain
// text, sequences and UTF-8 characters, taken key by key.
void AssembleKeys(benchmark::State& state) {
    static const char kTyped[] = "hello \x1b[A\x1b[1;5D\xc3\xa9\xe2\x95\x94\x1b\x1b[B\x1bOP\r";
    comm::platform::KeyAssembly a;
    a.utf8 = true;
    comm::platform::ConsoleKey key{};
    int waitMs = 0;
    size_t keys = 0;
    int64_t now = 1000;
    for (auto _ : state) {
        std::memcpy(a.pending, kTyped, sizeof kTyped - 1);
        comm::platform::keysArrived(a, sizeof kTyped - 1, ++now);
        while (comm::platform::nextKey(a, now, true, key, waitMs) == comm::platform::Assembled::Key) ++keys;
    }
    state.SetItemsProcessed(static_cast<int64_t>(keys));
}
BENCHMARK(AssembleKeys);

// A screen of box drawing turned into UTF-8 for a UTF-8 terminal.
void Cp437ToUtf8(benchmark::State& state) {
    uint8_t out[3];
    size_t bytes = 0;
    for (auto _ : state) {
        for (int b = 0x80; b < 0x100; ++b) {
            bytes += comm::platform::cp437ToUtf8(static_cast<uint8_t>(b), out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 128));
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(Cp437ToUtf8);

}  // namespace

BENCHMARK_MAIN();
