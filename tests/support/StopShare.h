// A sweep that stops an operation at each of its writes in turn, shared among several test runs
// that run side by side: DW_STOP_SHARE=i/n (0 <= i < n) gives this run the stops whose place p in
// the sweep has p % n == i, so that the n runs together take every stop once. Unset, a run takes
// every stop.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace killtest {

struct StopShare {
    long index = 0;  // which share
    long count = 1;  // of how many
};

// The share named in DW_STOP_SHARE; the whole sweep when it is unset. A value that names no
// share is a fault of the test's registration, so it fails the test and takes no stop.
inline StopShare ThisStopShare() {
    const char* value = std::getenv("DW_STOP_SHARE");
    if (!value || !*value) return {};
    long index = -1, count = 0;
    char tail = 0;
    if (std::sscanf(value, "%ld/%ld%c", &index, &count, &tail) != 2 || count < 1 || index < 0 || index >= count) {
        ADD_FAILURE() << "DW_STOP_SHARE=" << value << " names no share (i/n, 0 <= i < n)";
        return {0, 0};
    }
    return {index, count};
}

// Whether this run takes the stop at place `place` of its sweep. Every share must number the
// sweep's stops the same way: from the whole run's count of writes, never from what it took.
inline bool TakesStop(long place) {
    const StopShare share = ThisStopShare();
    return share.count > 0 && place % share.count == share.index;
}

// The stops of a sweep, listed in order, that this run takes.
template <typename Stop>
std::vector<Stop> ThisSharesStops(std::vector<Stop> stops) {
    std::vector<Stop> mine;
    for (size_t place = 0; place < stops.size(); ++place)
        if (TakesStop(long(place))) mine.push_back(std::move(stops[place]));
    return mine;
}

}  // namespace killtest
