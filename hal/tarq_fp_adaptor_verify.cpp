// The probe of a touch, its verification against every enrolled finger at once, and template updates.
#include <pthread.h>
#include <stdlib.h>

#include <condition_variable>

#include "hal/tarq_fp_adaptor_state.h"
#include "qz/extractor.h"
#include "qz/finger.h"
#include "qz/image.h"

constexpr uint16_t FAR_Threshold = 9;

// Verify_Single's answers.
enum { SINGLE_REJECTED = 0, SINGLE_ACCEPTED = 1, SINGLE_UPDATED = 3 };

// The probe of the current touch. Only the work thread makes and drops it; its verification threads and
// the update it starts read it while the work thread waits for them.
static qz_template *pGVerifyTemplate;

struct VerifyThreadInfo {
    pthread_t thread;
    const enroll_info *entry;
    qz_template *probe;
    uint16_t score;
    uint8_t decision;
    int16_t rotation, dx, dy;
};

static qz_template *ExtractTemplate(const uint8_t *image, int width, int height)
{
    qz_image *picture = qz_image_create(uint16_t(height), uint16_t(width), 500, 500, image, 0);
    qz_finger *finger = qz_finger_create(0, QZ_USER_ANONYMOUS);
    qz_template *probe = nullptr;
    if (picture && finger &&
        embedded_extractor.extract_template(nullptr, picture, finger, current_setting().template_type,
                                            &probe) != QZ_RC_OK)
        probe = nullptr;
    qz_finger_delete(finger);
    qz_image_delete(picture);
    return probe;
}

int VerifyCreatTemplate(const uint8_t *image, int width, int height)
{
    qz_template_delete(pGVerifyTemplate);
    pGVerifyTemplate = image ? ExtractTemplate(image, width, height) : nullptr;
    if (!pGVerifyTemplate) {
        QZ_FAIL("[Debug_QZ] pGVerifyTemplate is empty\n");
        return -1;
    }
    return 0;
}

int VerifyDleteTemplate()
{
    qz_template_delete(pGVerifyTemplate);
    pGVerifyTemplate = nullptr;
    return 0;
}

static int Verify_Single(qz_template *probe, qz_template *enrolled, qz_template **updated,
                         VerifyThreadInfo *info)
{
    if (!probe || !enrolled) {
        QZ_FAIL("[Debug_QZ] Verify_Single: parameter error\n");
        return SINGLE_REJECTED;
    }
    uint16_t score = 0;
    uint32_t decision = 0;
    qz_alignment *alignment = nullptr;
    const qz_rc rc = current_setting().verifier->verify_template(nullptr, enrolled, probe, FAR_Threshold,
                                                                 &score, &decision, &alignment, updated);
    int16_t dx = kNoRotation, dy = kNoRotation;
    int rotation = kNoRotation;
    if (alignment) {
        dx = qz_alignment_get_dx_prim(alignment);
        dy = qz_alignment_get_dy_prim(alignment);
        rotation = RotationDegrees(qz_alignment_get_rotation(alignment));
        QZ_LOG("=== Fun:[%s], dx=%d, dy=%d, dx'=%d, dy'=%d, rotation=%d ===", __func__,
               qz_alignment_get_dx(alignment), qz_alignment_get_dy(alignment), dx, dy, rotation);
        qz_alignment_delete(alignment);
    }
    if (info) {
        info->score = score;
        info->rotation = int16_t(rotation);
        info->dx = dx;
        info->dy = dy;
    }
    if (rc != QZ_RC_OK)
        QZ_FAIL("[Debug_QZ] Verification failed! res=%u\n", rc);
    const bool accepted = rc == QZ_RC_OK && decision == 1;
    if (updated && *updated) {
        if (!accepted) {
            QZ_FAIL("[Debug_QZ] Dynamic Update: something wrong, un-matched but update template\n");
            qz_template_delete(*updated);
            *updated = nullptr;
            return SINGLE_REJECTED;
        }
        QZ_LOG("Dynamic Update!! Temp_Size=%u Bytes\n", qz_template_get_data_size(*updated));
        return SINGLE_UPDATED;
    }
    return accepted ? SINGLE_ACCEPTED : SINGLE_REJECTED;
}

static void *VerifyThread(void *argument)
{
    auto *info = static_cast<VerifyThreadInfo *>(argument);
    info->decision = uint8_t(Verify_Single(info->probe, info->entry->templ, nullptr, info));
    QZ_LOG("Verify FingerID= %d Score = %d\n", info->entry->id, info->score);
    return nullptr;
}

static void Tarq_VerifyAll(VerifyResult *result, VerifyScores *scores)
{
    *result = {-1, kNoRotation, kNoRotation, 0, kNoRotation};
    for (int id = 0; id < kAdaptorFingers; id++) {
        scores->score[id] = 0;
        scores->rotation[id] = kNoRotation;
    }
    if (!pGVerifyTemplate) {
        QZ_FAIL("[Debug_QZ] pGVerifyTemplate is empty\n");
        return;
    }
    std::lock_guard<std::mutex> lock(MutexLock);
    VerifyThreadInfo threads[kAdaptorFingers] = {};
    bool started[kAdaptorFingers] = {};
    int enrolled = 0;
    for (int id = 0; id < kAdaptorFingers; id++) {
        if (!EnrollInfo[id].templ)
            continue;
        enrolled++;
        threads[id].entry = &EnrollInfo[id];
        threads[id].probe = pGVerifyTemplate;
    }
    QZ_LOG("Total Enrolled Num=%d\n", enrolled);
    for (int id = 0; id < kAdaptorFingers; id++) {
        if (!threads[id].entry)
            continue;
        started[id] = pthread_create(&threads[id].thread, nullptr, VerifyThread, &threads[id]) == 0;
        // Verified all the same, only without a thread of its own.
        if (!started[id])
            VerifyThread(&threads[id]);
    }
    for (int id = 0; id < kAdaptorFingers; id++)
        if (started[id])
            pthread_join(threads[id].thread, nullptr);
    QZ_LOG("Verification Thread Finished\n");

    uint16_t best = 0;
    for (int id = 0; id < kAdaptorFingers; id++) {
        const VerifyThreadInfo &info = threads[id];
        if (!info.entry)
            continue;
        scores->score[id] = info.score;
        const bool accepted = info.decision != SINGLE_REJECTED;
        scores->rotation[id] = accepted ? info.rotation : int16_t(kNoRotation);
        if (accepted && info.score > best) {
            best = info.score;
            *result = {id, info.dx, info.dy, info.score, info.rotation};
        }
    }
    QZ_LOG("Thread MatchID = %d\n", result->fid);
}

void Verify_All(VerifyResult *result, VerifyScores *scores)
{
    VerifyScores own;
    if (!scores)
        scores = &own;
    Tarq_VerifyAll(result, scores);
    for (int id = 0; id < kAdaptorFingers; id++)
        QZ_LOG("nMatchID pScoreAry[%d]=%d\n", id, scores->score[id]);
    if (result->fid < 0)
        for (const uint16_t score : scores->score)
            if (score > result->score)
                result->score = score;
    QZ_LOG("Verify result: MatchID=%d, Score=%d, Rotation=%d\n", result->fid, result->score,
           result->rotation);
}

// Update threads are joined rather than detached, so that nothing of them outlives the module.
struct update_job {
    pthread_t thread;
    int finger;
    uint32_t serial;
    qz_template *probe;
    template_updated_fn done;
    uint64_t token;
    bool finished;
    update_job *next;
};

static std::mutex jobs_mutex;
static std::condition_variable job_finished;
static update_job *jobs;

static void *DynamicUpdateThread(void *argument)
{
    auto *job = static_cast<update_job *>(argument);
    QZ_LOG("Do DynamicUpdateThread()\n");
    bool replaced = false;
    {
        std::lock_guard<std::mutex> lock(MutexLock);
        QZ_LOG("Update Thread Start\n");
        enroll_info &entry = EnrollInfo[job->finger];
        // The finger may have been removed, or the group changed, since the touch.
        if (entry.templ && entry.serial == job->serial) {
            qz_template *updated = nullptr;
            if ((Verify_Single(job->probe, entry.templ, &updated, nullptr) & 2) && updated) {
                qz_template_delete(entry.templ);
                entry.templ = updated;
                replaced = true;
            } else {
                qz_template_delete(updated);
            }
        }
        QZ_LOG("Do Unlock in DynamicUpdateThread\n");
    }
    qz_template_delete(job->probe);
    job->probe = nullptr;
    if (replaced && job->done)
        job->done(job->finger, job->token);
    QZ_LOG("Update Thread Finished\n");
    std::lock_guard<std::mutex> lock(jobs_mutex);
    job->finished = true;
    job_finished.notify_all();
    return nullptr;
}

// Joins the jobs that have ended; with all, waits for the others as well.
static void reap_jobs(bool all)
{
    std::unique_lock<std::mutex> lock(jobs_mutex);
    if (all)
        job_finished.wait(lock, [] {
            for (const update_job *job = jobs; job; job = job->next)
                if (!job->finished)
                    return false;
            return true;
        });
    update_job *ended = nullptr;
    for (update_job **link = &jobs; *link;) {
        update_job *job = *link;
        if (job->finished) {
            *link = job->next;
            job->next = ended;
            ended = job;
        } else {
            link = &job->next;
        }
    }
    lock.unlock();
    while (ended) {
        update_job *job = ended;
        ended = job->next;
        pthread_join(job->thread, nullptr);
        free(job);
    }
}

int UpdateTemplate(int fingerId, int maxPass, int initialPass, template_updated_fn done, uint64_t token)
{
    reap_jobs(false);
    std::lock_guard<std::mutex> lock(MutexLock);
    if (fingerId < 0 || fingerId >= kAdaptorFingers || initialPass == 0 || maxPass <= initialPass ||
        !EnrollInfo[fingerId].templ || !pGVerifyTemplate) {
        QZ_FAIL("QZ DynamicUpdateTemplate Fail");
        return -1;
    }
    QZ_LOG("Check Dynamic Update Thread <=====\n");
    auto *job = static_cast<update_job *>(calloc(1, sizeof(update_job)));
    if (!job || !(job->probe = qz_template_copy(pGVerifyTemplate))) {
        free(job);
        QZ_FAIL("QZ DynamicUpdateTemplate Fail");
        return -1;
    }
    job->finger = fingerId;
    job->serial = EnrollInfo[fingerId].serial;
    job->done = done;
    job->token = token;
    std::lock_guard<std::mutex> jobs_lock(jobs_mutex);
    if (pthread_create(&job->thread, nullptr, DynamicUpdateThread, job) != 0) {
        QZ_FAIL("QZ DynamicUpdateTemplate Fail");
        qz_template_delete(job->probe);
        free(job);
        return -1;
    }
    job->next = jobs;
    jobs = job;
    return 0;
}

void Tarq_WaitForUpdates()
{
    reap_jobs(true);
}
