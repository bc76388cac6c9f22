#include "transport/com.h"

#include <cstddef>
#include <cstring>

#include "transport/staging.h"

// A module built apart from comm reaches TCom's members at these offsets,
// on the two targets comm is built for (i686 and x86-64, where a pointer is
// 4 or 8 bytes and aligns to its size): moving one breaks every such module.
#if defined(__x86_64__) || defined(__i386__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace {
constexpr size_t kTable = sizeof(void*);  // the dispatch table's pointer comes first
}  // namespace
static_assert(offsetof(TCom, Abort) == kTable && offsetof(TCom, RxBytes) == kTable + 2 &&
              offsetof(TCom, TxBytes) == kTable + 4);
static_assert(offsetof(TCom, RxBuffer) == kTable + 6 && offsetof(TCom, TxBuffer) == kTable + 2054);
static_assert(offsetof(TCom, RxNext) == kTable + 2184 && sizeof(TCom) == kTable + 2184 + sizeof(void*));
#  pragma GCC diagnostic pop
#endif

// Each transport's constructor sets the data it needs; TCom's sets none.
TCom::TCom() {}

TCom::~TCom() {}

namespace comm {

void stageByte(TCom& line, uint8_t b) {
    if (line.TxBytes >= kTxCapacity) {
        // An earlier flush could not make room (abort, no line): try once
        // more, and drop the byte rather than store past the buffer.
        line.UnbufferBytes();
        if (line.TxBytes >= kTxCapacity) return;
    }
    line.TxBuffer[line.TxBytes] = b;
    line.TxBytes = static_cast<uint16_t>(line.TxBytes + 1);
    if (line.TxBytes >= kTxCapacity) line.UnbufferBytes();
}

void dropWritten(TCom& line, uint16_t written) {
    if (written >= line.TxBytes) {
        line.TxBytes = 0;
        return;
    }
    const uint16_t left = static_cast<uint16_t>(line.TxBytes - written);
    std::memmove(line.TxBuffer, line.TxBuffer + written, left);
    line.TxBytes = left;
}

void stageBlocks(TCom& line, const uint8_t* data, uint16_t count, StopTest stop) {
    while (count > 0 && !stop(line)) {
        if (line.TxBytes < kTxCapacity) {
            const uint16_t room = static_cast<uint16_t>(kTxCapacity - line.TxBytes);
            const uint16_t n = count < room ? count : room;
            std::memcpy(line.TxBuffer + line.TxBytes, data, n);
            line.TxBytes = static_cast<uint16_t>(line.TxBytes + n);
            data += n;
            count = static_cast<uint16_t>(count - n);
        }
        if (line.TxBytes >= kTxCapacity) {
            line.UnbufferBytes();
            // Calling the flush again would make no more room than this one.
            if (line.TxBytes >= kTxCapacity) return;
        }
    }
}

}  // namespace comm
