// Frame-queue pop throughput per client: the writer adds a unit untimed, then every client
// pops it and copies its payload out, as a file writer does; only the pops and copies are
// timed (the clock's two reads, some 40 ns, included). Compared with a plain memcpy of the same
// bytes, the physical memory-copy limit of the machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "device.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/tests/fq_test_writer.h"
#include "hal/vorel/hal_encoder.h"
#include "hal/vorel/tests/fake_soc.h"

namespace {

struct Queue {
    fake_soc::Board board;
    std::unique_ptr<FqTestWriter> writer;
    Queue() {
        fake_soc::install(&board);
        const data_queue_env env = {nullptr, [] {}};  // no clock thread
        data_queue_set_env(&env);
        hal_encoder_open();
        writer.reset(new FqTestWriter(board.enc_map));
        data_queue_init(0, dev_open("/dev/vpu_enc", O_RDWR), 5);
    }
};

Queue& queue() {
    static Queue q;
    return q;
}

void BM_PopPerClient(benchmark::State& state) {
    Queue& q = queue();
    const uint32_t payload = (uint32_t)state.range(0);
    const int clients = (int)state.range(1);
    std::vector<int> ids;
    for (int i = 0; i < clients; i++)
        ids.push_back(data_queue_create_pop_queue(0xF, DQ_ROLE_OTHER));
    std::vector<uint8_t> out(payload + FSH_SIZE);
    FqTestWriter::Unit u;
    u.vop = 1;  // every unit an I-frame: no client waits for one
    u.vl = payload;
    q.writer->push(u);
    for (int id : ids) {  // the rewind of a new client
        data_queue_unit unit;
        while (data_queue_pop_unit(id, &unit) > 0 &&
               data_queue_get_pop_id(id) != (int)((q.writer->push_id() + 9999) % 10000)) {
        }
    }
    for (auto _ : state) {
        q.writer->push(u);
        const auto t0 = std::chrono::steady_clock::now();
        for (int id : ids) {
            data_queue_unit unit;
            if (data_queue_pop_unit(id, &unit) <= 0) state.SkipWithError("pop failed");
            memcpy(out.data(), unit.unit + FSH_SIZE, unit.size - FSH_SIZE);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * payload * clients);
    state.SetItemsProcessed((int64_t)state.iterations() * clients);
    for (int id : ids) data_queue_close_pop_queue(id);
}
BENCHMARK(BM_PopPerClient)
    ->UseManualTime()
    ->ArgNames({"payload", "clients"})
    ->Args({1024, 1})
    ->Args({32768, 1})
    ->Args({204800, 1})
    ->Args({32768, 3});

// The reference: copying the same payload with nothing else.
void BM_MemcpyReference(benchmark::State& state) {
    const size_t n = (size_t)state.range(0);
    std::vector<uint8_t> a(n, 1), b(n);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_MemcpyReference)->Arg(1024)->Arg(32768)->Arg(204800);

}  // namespace
