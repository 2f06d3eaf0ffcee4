/*
 * Counts frames in a ring of time buckets that are reused as time moves on, so nothing has to
 * expire them.
 */
#include "indicator/line_quality.h"

void LineQuality::add(std::chrono::milliseconds at, bool passedCheck) {
    const qint64 slot = at / bucketLength;
    Bucket& bucket = m_buckets[static_cast<size_t>(slot % bucketCount)];
    // With 50 buckets, slot 123 shares index 23 with slot 73; a differing slot number means old
    // counts, which start again from zero.
    if (bucket.slot != slot)
        bucket = Bucket{slot, 0, 0};
    ++bucket.frames;
    if (!passedCheck)
        ++bucket.failed;
}

template <typename Count> int LineQuality::sum(std::chrono::milliseconds now, Count count) const {
    const qint64 newest = now / bucketLength;
    int total = 0;
    for (const Bucket& bucket : m_buckets) {
        // At slot 123 this admits slots 74 to 123, skipping buckets not yet overwritten.
        if (bucket.slot >= 0 && bucket.slot > newest - bucketCount && bucket.slot <= newest)
            total += count(bucket);
    }
    return total;
}

int LineQuality::frames(std::chrono::milliseconds now) const {
    return sum(now, [](const Bucket& bucket) { return bucket.frames; });
}

int LineQuality::failedFrames(std::chrono::milliseconds now) const {
    return sum(now, [](const Bucket& bucket) { return bucket.failed; });
}

bool LineQuality::isFaulty(std::chrono::milliseconds now) const {
    // One failure in 10 gives 10 > 10, not faulty; an empty window gives 0 > 0, not faulty either.
    return failedFrames(now) * failedShareDivisor > frames(now);
}

void LineQuality::clear() {
    m_buckets.fill(Bucket{});
}
