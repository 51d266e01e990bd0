// bench-libs: qor_foundation
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
