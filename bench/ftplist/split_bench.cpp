// How the cutting of a listing into lines scales: 50,000 to 200,000 names ended by CR LF, by bare
// LF, and by bare LF with a single CR LF at the very end (where a line-by-line search for the next
// CR LF would cross the whole rest of the listing for every line). Goal: linear in the names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ftp/listing.h"
#include "ftp/session.h"
#include "lifecycle.h"

namespace {

enum Shape { kCrLf, kBareLf, kBareLfThenCrLf };

std::string Listing(Shape shape, int names) {
    std::string text;
    for (int i = 0; i < names; ++i) {
        text += "name-" + std::to_string(i) + ".dat";
        text += shape == kCrLf || (shape == kBareLfThenCrLf && i == names - 1) ? "\r\n" : "\n";
    }
    return text;
}

void SplitListing(benchmark::State &state) {
    const Shape shape = static_cast<Shape>(state.range(0));
    const int names = static_cast<int>(state.range(1));
    const std::string text = Listing(shape, names);
    FtpConnection &session = FtpConnectionTable[0];
    const int expected = shape == kBareLfThenCrLf ? 1 : names;  // the bare LFs stay inside the one CR LF line
    for (auto _ : state) {
        state.PauseTiming();
        session.listing = static_cast<char *>(std::malloc(text.size() + 1));
        std::memcpy(session.listing, text.c_str(), text.size() + 1);
        session.listingLength = static_cast<int>(text.size());
        state.ResumeTiming();
        char **list = nullptr;
        int count = 0;
        if (FtpSplitListing(0, &list, &count) != InetSuccess || count != expected) {
            state.SkipWithError("the listing was not cut as expected");
            return;
        }
        state.PauseTiming();
        for (int i = 0; i < count; ++i) std::free(list[i]);
        std::free(list);
        state.ResumeTiming();
    }
    state.SetComplexityN(names);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(SplitListing)
    ->ArgsProduct({{kCrLf, kBareLf, kBareLfThenCrLf}, {50000, 100000, 200000}})
    ->ArgNames({"shape", "names"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (InitializeLibrary() != InetSuccess) {
        std::fprintf(stderr, "the library did not initialise\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UnloadLibrary();
    return 0;
}
