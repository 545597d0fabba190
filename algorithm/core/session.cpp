#include "qz/session.h"

#include "algorithm/core/list.h"
#include "algorithm/core/object.h"

struct qz_context {
    uint32_t id;
    void *data;
    void (*destroy_data)(void *);
    qz_context *next;
    qz_context *previous;
};

struct qz_session {
    uint32_t refs;
    qz_context *first; // the most recently set
    qz_context *last;
    uint32_t count;
    void (*destroy)(qz_session *);
};

namespace
{

qz_context *find_context(const qz_session *session, uint32_t id)
{
    qz_context *context = session->first;
    while (context && context->id != id)
        context = context->next;
    return context;
}

// Unlinks first, because the data's destroy function may call back into the session.
void remove_context(qz_session *session, qz_context *context)
{
    list_unlink(session, context);
    if (context->destroy_data)
        context->destroy_data(context->data);
    free(context);
}

void qz_session_destroy(qz_session *session)
{
    while (session->first)
        remove_context(session, session->first);
    free(session);
}

} // namespace

qz_session *qz_session_create()
{
    return object_create(qz_session_destroy);
}

qz_session *qz_session_retain(qz_session *session)
{
    return object_retain(session);
}

void qz_session_delete(qz_session *session)
{
    object_delete(session);
}

void *qz_session_get_context(const qz_session *session, uint32_t id)
{
    const qz_context *context = find_context(session, id);
    return context ? context->data : nullptr;
}

qz_context *qz_session_set_context(qz_session *session, void *data, uint32_t id, void (*destroy_data)(void *))
{
    auto *context = static_cast<qz_context *>(malloc(sizeof(qz_context)));
    if (!context)
        return nullptr;
    *context = {id, data, destroy_data, nullptr, nullptr};
    if (qz_context *old = find_context(session, id)) {
        if (old->data == data)
            old->destroy_data = nullptr;
        remove_context(session, old);
    }
    list_push_front(session, context);
    return context;
}

void qz_session_remove_context(qz_session *session, uint32_t id)
{
    if (qz_context *context = find_context(session, id))
        remove_context(session, context);
}
