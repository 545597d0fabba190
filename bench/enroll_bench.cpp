// A whole enrolment of this phone's sensor: sixteen touches of one finger through the engine with the
// real extractor and verifier, then the multitemplate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "qz/multitemplate_enroll.h"
#include "tests/support/pgm.h"

namespace
{

// Times complete enrolments: each iteration creates an engine, feeds it the same sixteen images,
// finalizes the multitemplate and deletes both. The images, session, callbacks and parameters are
// made once outside the loop and outlive every engine. The counters describe the last iteration.
constexpr int kRows = 144, kCols = 64, kTouches = 16;

// A real print when the shared data is there, else made-up concentric ridges.
grey_image finger()
{
    if (auto print = load_pgm(TARQ_DATA_DIR "/fingers/a001_03p.pgm"))
        return *print;
    // The rings are 9 pixels apart around x 150, y 210. Values run from 128 - 90 = 38 to 128 + 90
    // = 218, so the cast to a byte cannot wrap.
    grey_image made{420, 300, {}};
    for (int y = 0; y < made.rows; y++)
        for (int x = 0; x < made.cols; x++)
            made.pixels.push_back(
                uint8_t(128 + 90 * std::sin(std::hypot(x - 150.0, y - 210.0) * 2 * M_PI / 9)));
    return made;
}

// Sixteen touches in a 4 x 4 grid that overlap their neighbours.
std::vector<qz_image *> touches(const grey_image &whole)
{
    std::vector<qz_image *> images;
    for (int k = 0; k < kTouches; k++) {
        // dx takes -48, -16, 16, 48 and dy -90, -30, 30, 90. With crops of 64 x 144, side
        // neighbours share 64 - 32 = 32 columns and vertical ones 144 - 60 = 84 rows. For k = 6,
        // dx is 16 and dy is -30.
        const int dx = -48 + 32 * (k % 4), dy = -90 + 60 * (k / 4);
        const grey_image crop =
            whole.crop(whole.rows / 2 - kRows / 2 + dy, whole.cols / 2 - kCols / 2 + dx, kRows, kCols);
        images.push_back(qz_image_create(kRows, kCols, 500, 500, crop.pixels.data(), 0));
    }
    return images;
}

uint32_t quiet(qz_session *, uint32_t, void *)
{
    return 0;
}

uint32_t quiet_progress(qz_session *, uint32_t, uint32_t)
{
    return 0;
}

uint32_t free_islands(qz_session *, struct island_outline *, uint32_t)
{
    return 1;
}

void Enrolment(benchmark::State &state)
{
    const std::vector<qz_image *> images = touches(finger());
    qz_session *session = qz_session_create();
    qz_session_set_sensor_type(session, 1);
    qz_session_set_sensor_size(session, 8);
    guide callbacks = {};
    callbacks.event = quiet;
    callbacks.islands = free_islands;
    callbacks.progress = quiet_progress;
    enroll_params params = enroll_params_default;
    params.captures = kTouches;
    params.lock = 0;
    uint8_t coverage = 0;
    uint32_t kept = 0, size = 0;
    for (auto _ : state) {
        struct qz_multitemplate_enroll *engine = qz_multitemplate_enroll_create(
            session, nullptr, nullptr, &embedded_extractor, &ehmhr_verifier, &callbacks, 74, &params);
        // Every touch overwrites coverage, so the counter shows the value after the last one.
        for (qz_image *image : images)
            qz_multitemplate_enroll_run(engine, image, &coverage);
        // Must be read while the engine still exists.
        kept = qz_multitemplate_enroll_get_nbr_of_captures(engine);
        qz_template *multitemplate = nullptr;
        if (qz_multitemplate_enroll_finalize_template(engine, 30, &multitemplate) != QZ_RC_OK) {
            // This exit skips the deletion at the end of the iteration, so the engine is deleted
            // here; the images and session are freed after the loop.
            qz_multitemplate_enroll_delete(engine);
            state.SkipWithError("finalizing failed");
            break;
        }
        size = qz_template_get_data_size(multitemplate);
        qz_template_delete(multitemplate);
        qz_multitemplate_enroll_delete(engine);
    }
    state.counters["kept"] = kept;
    state.counters["coverage"] = coverage;
    state.counters["bytes"] = size;
    for (qz_image *image : images)
        qz_image_delete(image);
    qz_session_delete(session);
}

} // namespace

BENCHMARK(Enrolment)->Unit(benchmark::kMillisecond);
