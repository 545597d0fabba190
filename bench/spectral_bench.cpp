// The spectral matcher: a seeded placement and full searches, on the sensor's grid (64 x 144 pixels in cells
// of 12, with fine grids) and on a larger one, for a touch of the same finger and of another.
#include <benchmark/benchmark.h>

#include "qz/spectral.h"
#include "tests/algorithm/match/spectral_fields.h"

namespace
{

// What a verification of this sensor asks for, with rotation-free matching on.
constexpr uint32_t VERIFIER_FLAGS = QZ_SPECTRAL_FLAG_FULL_TURN | QZ_SPECTRAL_FLAG_FEATURES |
                                    QZ_SPECTRAL_FLAG_RAW_SCORE | QZ_SPECTRAL_FLAG_WIDE_FINE |
                                    QZ_SPECTRAL_FLAG_NO_SUBSAMPLING;
// Used for the searches that have to find the placement themselves.
constexpr uint32_t FULL_SEARCH = VERIFIER_FLAGS | QZ_SPECTRAL_FLAG_ROW_SPANS;
// Differs from the full search in two flags: it has the seed-only flag and lacks the row spans.
constexpr uint32_t SEEDED = VERIFIER_FLAGS | QZ_SPECTRAL_FLAG_SEED_ONLY;

// Five cells of 12 pixels cover 60 of the sensor's 64 columns, and twelve cover all 144 rows.
View sensor_view(int turn, int dx, int dy)
{
    View view;
    view.cols = 5;
    view.rows = 12;
    view.cell_size = 12;
    view.fine = true;
    view.turn = turn;
    view.dx = dx;
    view.dy = dy;
    return view;
}

// Leaves the grid's rows, columns and cell size at the defaults of View, and sets just the fine
// grid and the placement.
View large_view(int turn, int dx, int dy)
{
    View view;
    view.fine = true;
    view.turn = turn;
    view.dx = dx;
    view.dy = dy;
    return view;
}

// The function pointer chooses the grid and the flag chooses the probe's pattern, so one body
// serves every registration below. Both templates are built before the loop and only the match is
// timed.
void spectral_match(benchmark::State &state, View (*make)(int, int, int), bool genuine, uint32_t flags)
{
    const SpectralBytes enrolled = view_template(Pattern::LOOP, make(0, 0, 0));
    // The probe is placed at turn 4 and shift (10, -12) against an enrolled view at zero. The
    // alignment passed to the match holds the same three numbers, so a seeded run begins with the
    // placement used to make the probe.
    const SpectralBytes probe = view_template(genuine ? Pattern::LOOP : Pattern::WHORL, make(4, 10, -12));
    // The memory needed is asked for with the same templates and flags as the match itself; a
    // change to either must reach both calls.
    std::vector<uint8_t> work(
        qz_spectral_match_required_mem(enrolled.data(), enrolled.size(), probe.data(), probe.size(), flags));
    uint16_t features[QZ_SPECTRAL_FEATURE_WORDS] = {};
    for (auto _ : state) {
        // The array carries its own capacity in and the features out, so the capacity and the kind
        // are set again before each call.
        features[QZ_SPECTRAL_FEATURE_CAPACITY] = QZ_SPECTRAL_FEATURE_CAPACITY_WORDS;
        features[QZ_SPECTRAL_FEATURE_KIND] = 0;
        // Made anew on each pass because the match gets a pointer that it can write through;
        // otherwise one pass could change the next one's seed.
        qz_spectral_alignment alignment = {4, 10, -12};
        if (qz_spectral_match(work.data(), work.size(), enrolled.data(), enrolled.size(), probe.data(),
                              probe.size(), 0, features, nullptr, &alignment, flags) != QZ_RC_OK) {
            state.SkipWithError("the match failed");
            break;
        }
    }
    // The score of the last pass, shown so that a change in speed can be read beside a change in
    // the result.
    state.counters["score"] = features[QZ_SPECTRAL_FEATURE_SCORE];
}

// Takes no work memory, flags or seed, and runs only for two views of the same pattern on the
// sensor's grid.
void spectral_quick_match(benchmark::State &state)
{
    const SpectralBytes enrolled = view_template(Pattern::LOOP, sensor_view(0, 0, 0));
    const SpectralBytes probe = view_template(Pattern::LOOP, sensor_view(4, 10, -12));
    uint16_t score = 0;
    for (auto _ : state)
        qz_spectral_quick_match(enrolled.data(), enrolled.size(), probe.data(), probe.size(), &score);
    state.counters["score"] = score;
}

} // namespace

BENCHMARK_CAPTURE(spectral_match, sensor_seeded, sensor_view, true, SEEDED)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spectral_match, sensor_full_genuine, sensor_view, true, FULL_SEARCH)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spectral_match, sensor_full_impostor, sensor_view, false, FULL_SEARCH)
    ->Unit(benchmark::kMicrosecond);
// Clears one bit of the full search, so the difference from the row above is the cost of the full
// turn.
BENCHMARK_CAPTURE(spectral_match, sensor_narrow_impostor, sensor_view, false,
                  FULL_SEARCH & ~QZ_SPECTRAL_FLAG_FULL_TURN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spectral_match, large_seeded, large_view, true, SEEDED)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spectral_match, large_full_genuine, large_view, true, FULL_SEARCH)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(spectral_match, large_full_impostor, large_view, false, FULL_SEARCH)
    ->Unit(benchmark::kMicrosecond);
// With this bit cleared the match is free to subsample; compare it with the large impostor above.
BENCHMARK_CAPTURE(spectral_match, large_subsampled_impostor, large_view, false,
                  FULL_SEARCH & ~QZ_SPECTRAL_FLAG_NO_SUBSAMPLING)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(spectral_quick_match)->Unit(benchmark::kMicrosecond);
