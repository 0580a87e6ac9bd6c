// Page faults per benchmark iteration: what tells a run on fresh memory from one on memory
// already touched, for the benchmarks that build maps and buffers as the client does.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace page_faults {

inline long now()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The "page_faults" counter: faults per iteration since before.
inline void count(benchmark::State& state, long before)
{
    state.counters["page_faults"] = benchmark::Counter(double(now() - before), benchmark::Counter::kAvgIterations);
}

} // namespace page_faults
