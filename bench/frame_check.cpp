// frame_check: what checking the indicator's frames costs the UI thread, per frame and per protocol: the time,
// and the heap allocations (counted by wrapping the C library's allocator, which operator new calls, so Qt's
// own allocations count too).
//
//   build/bench/frame_check [--protocol NAME|all] [--frames N] [--chunk-bytes K]
//
// For each protocol (frame, status-bytes, text, poll; all of them by default) a stream of N frames as the
// simulator writes them (a loaded truck's weight, wandering by a few divisions; status bytes with their check
// bytes, read by a decoder that finds that out) is cut into chunks of K bytes (default 40, what a reader sees
// on a full line woken every few milliseconds) and goes through what the indicator connection does with each
// chunk: the decoder, the check of each frame, the line's quality and the stability window. Each protocol
// prints `frames=… chunk_bytes=… stable_at_end=… window_allocations=…` and then
// `frame_check protocol=NAME ns_per_frame=… allocations_per_frame=…`: the allocations of the decoder, the
// check and the quality count after the first chunk (the buffers growing to their working size); the
// stability window's are the ones printed apart.

#include "indicator/indicator_decoder.h"
#include "indicator/line_quality.h"
#include "indicator/weight_stability.h"
#include "protocol_frame.h"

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

const char* textArgument(int argc, char* argv[], const char* name, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    }
    return fallback;
}

// One protocol's run; false when a frame failed its check.
bool measure(const char* name, int frames, int chunkBytes) {
    const QString protocolName = QString::fromLatin1(name);
    const ProtocolFrame::Protocol written = *ProtocolFrame::fromName(protocolName);
    QByteArray stream;
    for (int i = 0; i < frames; ++i) {
        const int weight = kLoad + (i % (2 * kWanderDivisions + 1) - kWanderDivisions) * kDivision;
        stream += ProtocolFrame::encode(written, {.weight = weight});
    }
    const std::unique_ptr<IndicatorDecoder> decoder =
        IndicatorDecoder::make(*IndicatorProtocols::fromName(protocolName), CheckBytes::detect);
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
        decoder->append(QByteArrayView(stream).sliced(offset, std::min<qsizetype>(chunkBytes, stream.size() - offset)));
        IndicatorDecoder::Frame frame;
        while (decoder->next(frame)) {
            const auto at = std::chrono::milliseconds(static_cast<qint64>(double(taken++) * kFrameMs));
            quality.add(at, frame.has_value());
            if (frame) {
                ++passed;
                const long long beforeWindow = g_allocations.load();
                stability.add(at, frame->milligrams(frame->namedUnit.value_or(WeightUnit::kilogram)));
                windowAllocations += g_allocations.load() - beforeWindow;
            }
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long long allocations = g_allocations.load() - allocationsBefore - windowAllocations;
    if (passed != frames) {
        std::fprintf(stderr, "frame_check: %s: %lld of %d frames passed their check\n", name,
                     static_cast<long long>(passed), frames);
        return false;
    }
    const double nsPerFrame = double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / frames;
    // The stability window (a deque of the last second's readings) takes a block now and then; it is counted
    // apart from the check.
    std::printf("frames=%d chunk_bytes=%d stable_at_end=%d window_allocations=%lld\n", frames, chunkBytes,
                stability.isStable() ? 1 : 0, windowAllocations);
    if (kCountsAllocations)
        std::printf("frame_check protocol=%s ns_per_frame=%.1f allocations_per_frame=%.4f\n", name, nsPerFrame,
                    double(allocations) / frames);
    else
        std::printf("frame_check protocol=%s ns_per_frame=%.1f allocations_per_frame=unknown\n", name, nsPerFrame);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    const int frames = argument(argc, argv, "--frames", kDefaultFrames);
    const int chunkBytes = argument(argc, argv, "--chunk-bytes", kDefaultChunkBytes);
    const char* chosen = textArgument(argc, argv, "--protocol", "all");
    bool ok = true;
    bool any = false;
    for (const char* name : {"frame", "status-bytes", "text", "poll"}) {
        if (std::strcmp(chosen, "all") != 0 && std::strcmp(chosen, name) != 0)
            continue;
        any = true;
        ok = measure(name, frames, chunkBytes) && ok;
    }
    if (!any) {
        std::fprintf(stderr, "frame_check: no protocol named %s\n", chosen);
        return 2;
    }
    return ok ? 0 : 1;
}
