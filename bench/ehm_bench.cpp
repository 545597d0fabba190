// One verification by the EHM verifier of this phone's sensor, on templates of the extraction frame, and
// the card match inside it on its own.
#include <benchmark/benchmark.h>

#include "qz/verifier.h"
#include "tests/algorithm/match/ehm_templates.h"

namespace
{

using namespace ehm_templates;

// Times the EHM verifier and the compact card match on generated pairs, one genuine and one
// impostor. Pair builds the minutiae and templates, and both benchmarks prepare their session or
// cards before the loop, so none of that setup is timed. The counters come from the last iteration
// and let a change in results be noticed next to a change in speed.
constexpr size_t MINUTIAE = 24;

// Owns both templates and deletes them. The two minutiae members must stay in this order: members
// are initialised as declared, and a genuine probe is derived from enrolled_minutiae.
struct Pair {
    Minutiae enrolled_minutiae, probe_minutiae;
    qz_template *enrolled, *probe;

    explicit Pair(bool genuine)
        : enrolled_minutiae(frame_minutiae(1, MINUTIAE)),
          probe_minutiae(genuine ? touch_frame_again(enrolled_minutiae, 6, 3, -2, 6) : frame_minutiae(2, MINUTIAE))
    {
        enrolled = make_template(enrolled_minutiae, RidgeField(1));
        // A genuine probe reuses ridge field 1 of the enrolled template; an impostor takes both
        // minutiae and ridges from 2.
        probe = make_template(probe_minutiae, RidgeField(genuine ? 1 : 2), {Shape::EHM});
    }
    ~Pair()
    {
        qz_template_delete(enrolled);
        qz_template_delete(probe);
    }
};

void ehm_verify(benchmark::State &state, bool genuine, int any_rotation)
{
    const Pair pair(genuine);
    qz_session *session = qz_session_create();
    qz_session_set_sensor_type(session, 1);
    qz_session_set_sensor_size(session, 8);
    qz_session_set_360_state(session, any_rotation);
    uint16_t score = 0;
    uint32_t decision = 0;
    for (auto _ : state) {
        if (qz_ehmhr_verify_template(session, pair.enrolled, pair.probe, 9, &score, &decision, nullptr,
                                     nullptr) != QZ_RC_OK) {
            state.SkipWithError("the verification failed");
            // SkipWithError does not leave the loop by itself, and break rather than return still
            // reaches the session's deletion.
            break;
        }
    }
    state.counters["score"] = score;
    state.counters["accepted"] = decision;
    qz_session_delete(session);
}

void card_match(benchmark::State &state, bool genuine, uint32_t flags)
{
    const Pair pair(genuine);
    const Bytes enrolled = card_with_qualities(pair.enrolled_minutiae);
    const Bytes probe = card_with_qualities(pair.probe_minutiae);
    uint16_t features[QZ_MOC_FEATURE_WORDS] = {};
    for (auto _ : state) {
        // The array is reused, so both words are set again to give every call the same starting
        // state.
        features[QZ_MOC_FEATURE_CAPACITY] = QZ_MOC_FEATURE_WORDS - 1;
        features[QZ_MOC_FEATURE_FILLED] = 0;
        qz_moc_alignment alignment;
        if (linked_cluster_match_iso_compact_card(enrolled.data(), enrolled.size(), probe.data(), probe.size(),
                                                  features, 0, nullptr, &alignment,
                                                  flags | QZ_MOC_FLAG_FEATURES) != QZ_RC_OK) {
            state.SkipWithError("the match failed");
            break;
        }
    }
    state.counters["score"] = features[QZ_MOC_FEATURE_SCORE];
    state.counters["pairs"] = features[QZ_MOC_FEATURE_PAIRS];
}

} // namespace

BENCHMARK_CAPTURE(ehm_verify, genuine, true, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ehm_verify, impostor, false, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ehm_verify, genuine_one_eighth_turn, true, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ehm_verify, impostor_one_eighth_turn, false, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(card_match, genuine, true, QZ_MOC_FLAG_ANY_ROTATION)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(card_match, impostor, false, QZ_MOC_FLAG_ANY_ROTATION)->Unit(benchmark::kMicrosecond);
