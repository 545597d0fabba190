// The match-on-card matcher. The argument is the number of minutiae on each side.
#include <benchmark/benchmark.h>

#include "tests/algorithm/match/synthetic_cards.h"

namespace
{

// Times the enrolment of a synthetic card and the verification of a probe card against an enrolled
// reference, at 8, 32 and 64 minutiae. Fixed seeds make the same cards on each run. Verification
// gets its reference from the same helper that the enrolment benchmark times, but before its loop
// starts.
constexpr Touch TYPICAL_TOUCH = {12, 10, -10, 1, 20, 20};

// The reference buffer must hold QZ_MOC_MAX_REFERENCE_SIZE bytes, since that limit is passed on
// whatever the caller owns.
uint16_t enroll(const Bytes &card, uint8_t *reference)
{
    uint8_t work[QZ_MOC_ENROLL_WORK_SIZE];
    uint16_t size = 0;
    qz_moc_enroll(work, sizeof work, card.data(), card.size(), reference, QZ_MOC_MAX_REFERENCE_SIZE, &size,
                  moc_store_bytes);
    return size;
}

void moc_enroll(benchmark::State &state)
{
    const Bytes card = plain_card(random_finger(1, state.range(0)));
    uint8_t reference[QZ_MOC_MAX_REFERENCE_SIZE];
    for (auto _ : state)
        benchmark::DoNotOptimize(enroll(card, reference));
}

void moc_verify(benchmark::State &state, bool genuine, uint32_t flags)
{
    const Minutiae finger = random_finger(1, state.range(0));
    // The impostor is asked for as many minutiae as the enrolled finger has, so that the two cases
    // differ in origin rather than in requested size.
    const Bytes probe =
        plain_card(genuine ? touch_again(finger, TYPICAL_TOUCH, 2) : random_finger(2, finger.size()));
    uint8_t reference[QZ_MOC_MAX_REFERENCE_SIZE];
    const uint16_t size = enroll(plain_card(finger), reference);
    uint8_t work[QZ_MOC_VERIFY_WORK_SIZE];
    uint16_t score = 0;
    for (auto _ : state) {
        if (qz_moc_verify(work, sizeof work, reference, size, probe.data(), probe.size(), &score, 0, nullptr,
                          nullptr, flags) != QZ_RC_OK) {
            state.SkipWithError("the verification failed");
            // SkipWithError doesn't leave the loop by itself.
            break;
        }
    }
    state.counters["score"] = score;
}

void card_sizes(benchmark::internal::Benchmark *bench)
{
    bench->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(moc_enroll)->Apply(card_sizes);
BENCHMARK_CAPTURE(moc_verify, genuine, true, 0)->Apply(card_sizes);
BENCHMARK_CAPTURE(moc_verify, impostor, false, 0)->Apply(card_sizes);
BENCHMARK_CAPTURE(moc_verify, impostor_any_rotation, false, QZ_MOC_FLAG_ANY_ROTATION)->Apply(card_sizes);
