#include "tests/support/failing_allocation.h"

#include <gtest/gtest.h>

namespace
{

// Counts down to the failing allocation; 0 when none is to come.
thread_local size_t countdown;

bool must_fail()
{
    return countdown > 0 && --countdown == 0;
}

} // namespace

extern "C" {

void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);

void *__wrap_malloc(size_t size)
{
    return must_fail() ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size)
{
    return must_fail() ? nullptr : __real_calloc(count, size);
}

void *__wrap_realloc(void *block, size_t size)
{
    return must_fail() ? nullptr : __real_realloc(block, size);
}
}

FailingAllocation::FailingAllocation(size_t index)
{
    countdown = index + 1;
}

FailingAllocation::~FailingAllocation()
{
    countdown = 0;
}

bool FailingAllocation::happened() const
{
    return countdown == 0;
}

void expect_survives_out_of_memory(const std::function<bool()> &operation)
{
    for (size_t index = 0;; index++) {
        SCOPED_TRACE("failing allocation " + std::to_string(index));
        const FailingAllocation failure(index);
        const bool succeeded = operation();
        EXPECT_EQ(succeeded, !failure.happened());
        if (!failure.happened()) {
            EXPECT_GT(index, 0u) << "the operation allocates nothing";
            return;
        }
    }
}
