// How long RewriteLaunchScript takes on scripts packed with "w=demo", at
// 8 KiB, 16 KiB and the longest script a ByteString holds. The time should
// grow linearly with the length.
//
// The rewrite works in place, so every iteration rewrites a fresh copy of the
// script. The copy (one allocation and a memcpy of the script) is inside the
// timed region; the CopyOnly cases time it alone so that it can be subtracted.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "prep/launch_script.h"
#include "services/byte_string.h"

namespace demoprep {
namespace {

constexpr std::string_view kClosingMessage =
    "Thank you for viewing the ZANTROVE demonstration!";

// `length` bytes of "w=demo " (one occurrence every 7 bytes) with the closing
// message at the end; 32,767 bytes hold about 4,670 occurrences.
ByteString PackedScript(std::size_t length) {
  std::string bytes;
  bytes.reserve(length);
  const std::size_t body = length - kClosingMessage.size();
  while (bytes.size() + 7 <= body) bytes += "w=demo ";
  bytes.append(body - bytes.size(), '.');
  bytes += kClosingMessage;
  return ByteString(bytes);
}

void BM_RewriteLaunchScript(benchmark::State& state) {
  const ByteString script =
      PackedScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteString text = script;
    RewriteLaunchScript(text);
    benchmark::DoNotOptimize(text.view().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          state.range(0));
}
BENCHMARK(BM_RewriteLaunchScript)
    ->Arg(8 * 1024)
    ->Arg(16 * 1024)
    ->Arg(ByteString::kMaxLength)
    ->Unit(benchmark::kMicrosecond);

void BM_CopyOnly(benchmark::State& state) {
  const ByteString script =
      PackedScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ByteString text = script;
    benchmark::DoNotOptimize(text.view().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOnly)
    ->Arg(8 * 1024)
    ->Arg(16 * 1024)
    ->Arg(ByteString::kMaxLength)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace demoprep

BENCHMARK_MAIN();
