// How much CPU ReadReply burns while it waits for a silent server, also with an urgent byte pending:
// the share of the wait that the calling thread spends on the CPU (goal: under 2%).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "kit/server.h"
#include "lifecycle.h"
#include "net/connection.h"
#include "socket/wsock.h"

namespace {

double ThreadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One wait per iteration on a server that stays silent, after one urgent (out-of-band) byte when
// urgent is set: that byte must not wake the wait.
void WaitForASilentServer(benchmark::State &state, bool urgent) {
    const int timeoutMs = static_cast<int>(state.range(0));
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<kit::Step> script;
        if (urgent) script.push_back(kit::SendUrgent('!'));
        script.push_back(kit::WaitForClose());
        kit::Server server(script);
        ws::Socket s;
        if (ConnectToServer("127.0.0.1", server.Port(), 0, &s) != InetSuccess) {
            state.SkipWithError("cannot connect to the scripted server");
            return;
        }
        state.ResumeTiming();
        double cpuStart = ThreadCpuSeconds(), wallStart = WallSeconds();
        int result = ReadReply(s, timeoutMs, nullptr, 0);
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += WallSeconds() - wallStart;
        state.PauseTiming();
        char byte = 0;
        bool pending = !urgent || sock::recv(s, &byte, 1, ws::kMsgOob) == 1;  // it was there all along
        sock::closesocket(s);
        if (result != InetErrTimeout) state.SkipWithError("ReadReply did not time out");
        if (!pending) state.SkipWithError("the urgent byte was not pending");
        state.ResumeTiming();
    }
    state.counters["cpu_percent_of_wait"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

void ReadReplyWaitingForASilentServer(benchmark::State &state) { WaitForASilentServer(state, false); }
void ReadReplyWaitingWithAnUrgentBytePending(benchmark::State &state) { WaitForASilentServer(state, true); }
BENCHMARK(ReadReplyWaitingForASilentServer)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadReplyWaitingWithAnUrgentBytePending)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
