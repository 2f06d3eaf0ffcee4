#pragma once

#include <QtGlobal>
#include <array>
#include <chrono>

// How many of the line's recent frames failed their check, over a sliding window of five seconds kept in
// tenth-of-a-second buckets (a fixed array: counting a frame allocates nothing). A line where more than
// one frame in ten failed is faulty: its weights cannot be trusted even when one passes its check.
class LineQuality final {
public:
    static constexpr std::chrono::milliseconds window{5000};
    static constexpr std::chrono::milliseconds bucketLength{100};
    // Faulty when failed * failedShareDivisor > all.
    static constexpr int failedShareDivisor = 10;

    // A frame taken at `at` (a steady clock's time, never earlier than the one before).
    void add(std::chrono::milliseconds at, bool passedCheck);
    // Whether the frames of the window that ends at `now` hold more than one failed frame in ten.
    bool isFaulty(std::chrono::milliseconds now) const;
    // Frames and failed frames of the window that ends at `now`.
    int frames(std::chrono::milliseconds now) const;
    int failedFrames(std::chrono::milliseconds now) const;
    void clear();

private:
    static constexpr qsizetype bucketCount = window / bucketLength;

    struct Bucket {
        qint64 slot = -1; // the bucket's number since the clock's start; -1 when unused
        int frames = 0;
        int failed = 0;
    };

    template <typename Count> int sum(std::chrono::milliseconds now, Count count) const;

    std::array<Bucket, bucketCount> m_buckets{};
};
