// The capture helpers. A round runs inside the reader's capture_image; the callbacks below see its events
// one at a time on the reader's thread, and another thread may only set the cancel flag.
#include "qz/capture.h"

#include <stdlib.h>

#include <atomic>

#include "algorithm/core/list.h"
#include "algorithm/front/recent_captures.h"

namespace
{

std::atomic<uint32_t> cancel_flag{0};

constexpr capture_params kDefaultParams = {QZ_CAPTURE_DEFAULT_MIN_QUALITY, QZ_CAPTURE_DEFAULT_MIN_AREA, 0, 0};

struct capture_context {
    qz_session *session;
    const guide *callbacks;
    const qz_quality_estimator *estimator;
    qz_reader *reader;
    void *argument;
    capture_params params;
    recent_list recent;
    qz_image *chosen; // retained
};

struct wait_context {
    qz_session *session;
    const guide *callbacks; // may be null
    const qz_quality_estimator *estimator;
    qz_reader *reader;
    bool ended; // the round was asked to end
};

struct raw_context {
    qz_session *session;
    const guide *callbacks;
    const qz_quality_estimator *estimator;
    qz_reader *reader;
    void *argument;
    uint8_t count;
    uint8_t taken;
    qz_image **images;
};

void send_event(qz_session *session, const guide *callbacks, uint32_t code, void *argument)
{
    if (callbacks && callbacks->event)
        callbacks->event(session, code, argument);
}

void show_image(qz_session *session, const guide *callbacks, qz_image *image)
{
    if (callbacks && callbacks->image)
        callbacks->image(session, image);
}

void show_quality(qz_session *session, const guide *callbacks, qz_quality_value *quality, uint32_t min_quality,
                  uint32_t min_area)
{
    if (callbacks && callbacks->quality)
        callbacks->quality(session, quality, min_quality, min_area);
}

// The reader's 7 is a cancel only when qz_cancel_capture asked for it; else the helper stopped the round.
qz_rc round_result(qz_rc rc)
{
    if (rc == QZ_RC_CANCELLED && !cancel_flag.load())
        return QZ_RC_OK;
    return rc;
}

void drop_entry(recent_capture *entry)
{
    qz_image_delete(entry->image);
    qz_quality_delete(entry->quality);
    free(entry);
}

void release_recent(capture_context *context)
{
    while (recent_capture *entry = context->recent.first) {
        list_unlink(&context->recent, entry);
        drop_entry(entry);
    }
    qz_image_delete(context->chosen);
    context->chosen = nullptr;
}

uint32_t reader_notice(uint32_t event)
{
    switch (event) {
    case QZ_READER_EVENT_NOTICE_1:
        return QZ_EVENT_READER_NOTICE_1;
    case QZ_READER_EVENT_NOTICE_2:
        return QZ_EVENT_READER_NOTICE_2;
    case QZ_READER_EVENT_NOTICE_3:
        return QZ_EVENT_READER_NOTICE_3;
    default:
        return 0;
    }
}

bool is_stable(capture_context *context)
{
    const recent_capture *partner = recent_stable_partner(&context->recent);
    if (!partner)
        return false;
    uint32_t same = 0;
    const qz_rc rc = context->estimator->compare(context->session, partner->image, context->recent.first->image,
                                                 &same);
    return rc == QZ_RC_OK && same;
}

bool query_accepts(capture_context *context)
{
    uint32_t answer = 1;
    if (context->params.query && context->callbacks->query)
        context->callbacks->query(context->session, QZ_GUIDE_QUERY_ACCEPT, &answer);
    return answer != 0;
}

// Rates one delivered image and, when it passes every check, chooses it and ends the round.
void consider_image(capture_context *context, qz_image *image)
{
    auto *entry = static_cast<recent_capture *>(calloc(1, sizeof(recent_capture)));
    if (!entry)
        return;
    entry->image = qz_image_retain(image);
    qz_timestamp_now(&entry->stamp);

    qz_session *session = context->session;
    const guide *callbacks = context->callbacks;
    send_event(session, callbacks, QZ_EVENT_IMAGE, nullptr);
    show_image(session, callbacks, image);
    if (context->estimator->compute(session, image, &entry->quality) != QZ_RC_OK || !entry->quality) {
        drop_entry(entry);
        return;
    }
    const capture_params &params = context->params;
    show_quality(session, callbacks, entry->quality, params.min_quality, params.min_area);

    const uint8_t quality = qz_quality_get_image_quality(entry->quality);
    const uint16_t area = qz_quality_get_area(entry->quality);
    const bool low_quality = quality < static_cast<uint8_t>(params.min_quality);
    const bool small_area = area < params.min_area;
    if (low_quality || small_area) {
        // An empty sensor is no finger, not a bad one.
        if (area != 0) {
            if (low_quality)
                send_event(session, callbacks, QZ_EVENT_LOW_QUALITY, nullptr);
            if (small_area)
                send_event(session, callbacks, QZ_EVENT_SMALL_AREA, nullptr);
        }
        drop_entry(entry);
        return;
    }

    list_push_front(&context->recent, entry);
    if (context->recent.count > kRecentWindow) {
        recent_capture *oldest = context->recent.last;
        list_unlink(&context->recent, oldest);
        drop_entry(oldest);
    }
    if (!qz_reader_is_swipe(context->reader) && params.stable && !is_stable(context))
        return;
    if (!query_accepts(context))
        return;
    if (callbacks->final_image)
        callbacks->final_image(session, image);
    context->chosen = qz_image_retain(image);
    qz_reader_capture_cancel(context->reader);
}

uint32_t capture_image_callback(uint32_t event, qz_image *image, void *user_data)
{
    auto *context = static_cast<capture_context *>(user_data);
    if (event == QZ_READER_EVENT_IMAGE) {
        // Once an image is chosen or the capture cancelled, later images only go back.
        if (!context->chosen && !cancel_flag.load()) {
            consider_image(context, image);
            if (!context->chosen && qz_reader_is_swipe(context->reader))
                send_event(context->session, context->callbacks, QZ_EVENT_SWIPE_AGAIN, context->argument);
        }
    } else if (const uint32_t notice = reader_notice(event)) {
        send_event(context->session, context->callbacks, notice, nullptr);
    }
    qz_image_delete(image);
    return 0;
}

// The round ends when the finger's presence is `wanted`, or for an absent-wait when the reader ends it.
uint32_t wait_callback(uint32_t event, qz_image *image, wait_context *context, bool wanted)
{
    if (event != QZ_READER_EVENT_IMAGE) {
        qz_image_delete(image);
        if (event == QZ_READER_EVENT_END && !wanted && !context->ended) {
            context->ended = true;
            qz_reader_capture_cancel(context->reader);
        }
        return 0;
    }
    qz_quality_value *quality = nullptr;
    const qz_rc rc = context->estimator->compute(context->session, image, &quality);
    if (rc != QZ_RC_OK || !quality) {
        qz_image_delete(image);
        return rc;
    }
    show_image(context->session, context->callbacks, image);
    show_quality(context->session, context->callbacks, quality, QZ_CAPTURE_DEFAULT_MIN_QUALITY,
                 QZ_CAPTURE_DEFAULT_MIN_AREA);
    const bool present = qz_quality_get_area(quality) > QZ_FINGER_PRESENT_MIN_AREA &&
                         qz_quality_get_image_quality(quality) > QZ_FINGER_PRESENT_MIN_QUALITY;
    if (present == wanted && !context->ended) {
        context->ended = true;
        qz_reader_capture_cancel(context->reader);
    }
    qz_image_delete(image);
    qz_quality_delete(quality);
    return 0;
}

uint32_t wait_absent_callback(uint32_t event, qz_image *image, void *user_data)
{
    return wait_callback(event, image, static_cast<wait_context *>(user_data), false);
}

uint32_t wait_present_callback(uint32_t event, qz_image *image, void *user_data)
{
    return wait_callback(event, image, static_cast<wait_context *>(user_data), true);
}

uint32_t capture_raw_callback(uint32_t event, qz_image *image, void *user_data)
{
    auto *context = static_cast<raw_context *>(user_data);
    // Images beyond the count only go back.
    if (event != QZ_READER_EVENT_IMAGE || context->taken >= context->count) {
        qz_image_delete(image);
        return 0;
    }
    send_event(context->session, context->callbacks, QZ_EVENT_IMAGE, nullptr);
    show_image(context->session, context->callbacks, image);
    qz_quality_value *quality = nullptr;
    const qz_rc rc = context->estimator->compute(context->session, image, &quality);
    if (rc != QZ_RC_OK) {
        qz_image_delete(image);
        qz_quality_delete(quality);
        return rc;
    }
    show_quality(context->session, context->callbacks, quality, 0, 0);
    context->images[context->taken++] = image;
    if (context->taken == context->count)
        qz_reader_capture_cancel(context->reader);
    else if (qz_reader_is_swipe(context->reader))
        send_event(context->session, context->callbacks, QZ_EVENT_SWIPE_AGAIN, context->argument);
    qz_quality_delete(quality);
    return 0;
}

qz_rc wait_for_finger(qz_session *session, qz_reader *reader, const qz_quality_estimator *estimator,
                      const guide *callbacks, uint32_t timeout_ms, qz_reader_callback callback)
{
    if (!reader || !estimator)
        return QZ_RC_INVALID_ARGUMENT;
    cancel_flag.store(0);
    if (qz_reader_is_swipe(reader))
        return QZ_RC_OK;
    wait_context context = {session, callbacks, estimator, reader, false};
    return round_result(qz_reader_capture_image(reader, callback, &context, timeout_ms));
}

} // namespace

const recent_capture *recent_stable_partner(const recent_list *list)
{
    const recent_capture *newest = list->first;
    if (!newest)
        return nullptr;
    for (const recent_capture *entry = newest->next; entry; entry = entry->next)
        if (qz_timestamp_diff_ms(&newest->stamp, &entry->stamp) > kStableGapMs)
            return entry;
    return list->count == kRecentWindow ? list->last : nullptr;
}

qz_rc qz_capture_image(qz_session *session, qz_reader *reader, void *event_argument,
                       const qz_quality_estimator *estimator, const guide *callbacks, uint8_t count,
                       uint32_t timeout_ms, const capture_params *params, qz_image **images)
{
    if (!count || !reader || !estimator || !callbacks || !images)
        return QZ_RC_INVALID_ARGUMENT;
    cancel_flag.store(0);
    for (uint8_t i = 0; i < count; i++)
        images[i] = nullptr;
    capture_context context = {session, callbacks, estimator, reader, event_argument,
                               params ? *params : kDefaultParams, {}, nullptr};
    const bool swipe = qz_reader_is_swipe(reader) != 0;
    uint8_t taken = 0;
    for (;;) {
        // A cancel between rounds must not wait for the next round to time out.
        if (cancel_flag.load())
            return QZ_RC_CANCELLED;
        send_event(session, callbacks, QZ_EVENT_CAPTURE_BEGIN, event_argument);
        if (swipe)
            send_event(session, callbacks, QZ_EVENT_SWIPE_AGAIN, event_argument);
        qz_rc rc = round_result(qz_reader_capture_image(reader, capture_image_callback, &context, timeout_ms));
        send_event(session, callbacks, QZ_EVENT_CAPTURE_END, event_argument);
        // A round that chose nothing must not leave an empty place behind a success.
        if (rc == QZ_RC_OK && !context.chosen)
            rc = QZ_RC_STOPPED;
        if (rc != QZ_RC_OK) {
            release_recent(&context);
            return rc;
        }
        images[taken++] = context.chosen;
        context.chosen = nullptr;
        release_recent(&context);
        if (taken == count)
            return QZ_RC_OK;
        if (!swipe) {
            if (cancel_flag.load())
                return QZ_RC_CANCELLED;
            wait_context wait = {session, callbacks, estimator, reader, false};
            rc = round_result(qz_reader_capture_image(reader, wait_absent_callback, &wait, timeout_ms));
            if (rc != QZ_RC_OK)
                return rc;
        }
    }
}

qz_rc qz_capture_raw_image(qz_session *session, qz_reader *reader, void *event_argument,
                           const qz_quality_estimator *estimator, const guide *callbacks, uint8_t count,
                           qz_image **images)
{
    if (!count || !reader || !estimator || !callbacks || !images)
        return QZ_RC_INVALID_ARGUMENT;
    cancel_flag.store(0);
    for (uint8_t i = 0; i < count; i++)
        images[i] = nullptr;
    raw_context context = {session, callbacks, estimator, reader, event_argument, count, 0, images};
    send_event(session, callbacks, QZ_EVENT_CAPTURE_BEGIN, event_argument);
    const qz_rc rc =
        round_result(qz_reader_capture_image(reader, capture_raw_callback, &context, QZ_CAPTURE_RAW_TIMEOUT_MS));
    send_event(session, callbacks, QZ_EVENT_CAPTURE_END, event_argument);
    if (rc != QZ_RC_OK)
        return rc;
    // Fewer images than asked for is no success.
    return context.taken == count ? QZ_RC_OK : QZ_RC_STOPPED;
}

qz_rc qz_wait_for_finger_present(qz_session *session, qz_reader *reader, const qz_quality_estimator *estimator,
                                 const guide *callbacks, uint32_t timeout_ms)
{
    return wait_for_finger(session, reader, estimator, callbacks, timeout_ms, wait_present_callback);
}

qz_rc qz_wait_for_finger_absent(qz_session *session, qz_reader *reader, const qz_quality_estimator *estimator,
                                const guide *callbacks, uint32_t timeout_ms)
{
    return wait_for_finger(session, reader, estimator, callbacks, timeout_ms, wait_absent_callback);
}

qz_rc qz_cancel_capture(qz_session *session, qz_reader *reader)
{
    (void)session;
    cancel_flag.store(1);
    return qz_reader_capture_cancel(reader);
}
