// frame_check: what checking the indicator's frames costs the UI thread, per frame: the time, and the heap
// allocations (counted by wrapping the C library's allocator, so Qt's own allocations count too).
//
//   build/bench/frame_check [--frames N] [--chunk-bytes K]
//
// A stream of N frames (a loaded truck's weight, wandering by a few divisions) is cut into chunks of K bytes
// (default 40, what a reader sees on a full line woken every few milliseconds) and goes through what the
// indicator connection does with each chunk: frame assembly, the check of each frame, the line's quality
// and the stability window. The last line is `frame_check ns_per_frame=… allocations_per_frame=…`: the
// allocations of the assembly, the check and the quality count after the first chunk (the buffers growing to
// their working size); the stability window's are printed apart on the line before.

#include "indicator/frame_assembler.h"
#include "indicator/line_quality.h"
#include "indicator/weight_stability.h"
#include "indicator_frame.h"

#include <QByteArray>
#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {
std::atomic<long long> g_allocations{0};
} // namespace

extern "C" {
void* malloc(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
}
constexpr bool kCountsAllocations = true;
#else
namespace {
std::atomic<long long> g_allocations{0};
} // namespace
constexpr bool kCountsAllocations = false;
#endif

namespace {

constexpr int kDefaultFrames = 1000000;
constexpr int kDefaultChunkBytes = 40;
constexpr int kLoad = 45320;
constexpr int kWanderDivisions = 3;
constexpr int kDivision = 20;
// A full 9600-baud line: a frame every 12.5 ms.
constexpr double kFrameMs = 12.5;

int argument(int argc, char* argv[], const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

} // namespace

int main(int argc, char* argv[]) {
    const int frames = argument(argc, argv, "--frames", kDefaultFrames);
    const int chunkBytes = argument(argc, argv, "--chunk-bytes", kDefaultChunkBytes);

    QByteArray stream;
    stream.reserve(qsizetype(frames) * IndicatorFrame::length);
    for (int i = 0; i < frames; ++i)
        stream += IndicatorFrame::encode(kLoad + (i % (2 * kWanderDivisions + 1) - kWanderDivisions) * kDivision);

    FrameAssembler assembler;
    LineQuality quality;
    WeightStability stability(kDivision);
    qint64 passed = 0;
    qint64 taken = 0;
    long long allocationsBefore = 0;
    long long windowAllocations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (qsizetype offset = 0; offset < stream.size(); offset += chunkBytes) {
        if (offset == chunkBytes)
            allocationsBefore = g_allocations.load() - windowAllocations;
        assembler.append(
            QByteArrayView(stream).sliced(offset, std::min<qsizetype>(chunkBytes, stream.size() - offset)));
        FrameAssembler::Frame frame;
        while (assembler.next(frame)) {
            const auto at = std::chrono::milliseconds(static_cast<qint64>(double(taken++) * kFrameMs));
            quality.add(at, frame.has_value());
            if (frame) {
                ++passed;
                const long long beforeWindow = g_allocations.load();
                stability.add(at, frame->milligrams(WeightUnit::kilogram));
                windowAllocations += g_allocations.load() - beforeWindow;
            }
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long long allocations = g_allocations.load() - allocationsBefore - windowAllocations;
    if (passed != frames) {
        std::fprintf(stderr, "frame_check: %lld of %d frames passed their check\n", static_cast<long long>(passed),
                     frames);
        return 1;
    }
    const double nsPerFrame = double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / frames;
    // The stability window (a deque of the last second's readings) takes a block now and then; it is counted
    // apart from the check.
    std::printf("frames=%d chunk_bytes=%d stable_at_end=%d window_allocations=%lld\n", frames, chunkBytes,
                stability.isStable() ? 1 : 0, windowAllocations);
    if (kCountsAllocations)
        std::printf("frame_check ns_per_frame=%.1f allocations_per_frame=%.4f\n", nsPerFrame,
                    double(allocations) / frames);
    else
        std::printf("frame_check ns_per_frame=%.1f allocations_per_frame=unknown\n", nsPerFrame);
    return 0;
}
