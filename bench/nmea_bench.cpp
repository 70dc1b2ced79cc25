// NMEA parsing throughput: sentences per second through the GPS module's parser, over one
// second of a typical receiver's output and over each handled kind (RMC, GSA) alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "event/event_gps_nmea.h"

namespace {

const std::vector<std::string>& receiver_second() {
    static const std::vector<std::string> lines = {
        "$GNRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091226,,,A*4F",
        "$GNVTG,77.52,T,,M,0.004,N,0.008,K,A*18",
        "$GNGGA,083559.00,4717.11437,N,00833.91522,E,1,08,1.01,499.6,M,48.0,M,,*46",
        "$GNGSA,A,3,23,29,07,08,09,18,26,,,,,,1.94,1.18,1.54,1*04",
        "$GPGSV,3,1,10,23,38,230,44,29,71,156,47,07,29,116,41,08,09,081,36*7F",
        "$GPGSV,3,2,10,10,07,189,,05,05,220,,09,34,274,42,18,25,309,44*72",
        "$GPGSV,3,3,10,26,82,187,47,28,43,056,46*77",
        "$GNGLL,4717.11437,N,00833.91522,E,083559.00,A,A*75",
    };
    return lines;
}

void BM_NmeaReceiverStream(benchmark::State& state) {
    const auto& lines = receiver_second();
    gps_fix fix;
    gps_fix_clear(&fix);
    for (auto _ : state) {
        for (const auto& l : lines)
            benchmark::DoNotOptimize(nmea_parse_sentence(&fix, l.data(), l.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)lines.size());
}
BENCHMARK(BM_NmeaReceiverStream);

// One sentence of each kind the parser handles, alone.
void BM_NmeaSentence(benchmark::State& state) {
    const std::string l = receiver_second()[(size_t)state.range(0)];
    gps_fix fix;
    gps_fix_clear(&fix);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nmea_parse_sentence(&fix, l.data(), l.size()));
        benchmark::ClobberMemory();
    }
    state.SetLabel(l.substr(3, 3));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NmeaSentence)->ArgName("line")->Arg(0)->Arg(3);

}  // namespace
