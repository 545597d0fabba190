// Out-of-memory tests. Link `failing_allocation` (LIBS qz failing_allocation): it intercepts the malloc,
// calloc and realloc calls of the statically linked code, but not operator new or shared libraries.
#pragma once

#include <cstddef>
#include <functional>

// While it lives, this thread's allocation number `index` (from 0) fails; all others succeed.
class FailingAllocation
{
public:
    explicit FailingAllocation(size_t index = 0);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation &) = delete;
    FailingAllocation &operator=(const FailingAllocation &) = delete;

    bool happened() const;
};

// Runs `operation` with its first allocation failing, then its second, and so on, and last with none.
// It answers whether it succeeded, which must be so in the last run only, and it frees what it made, so
// that LeakSanitizer judges every failure path.
void expect_survives_out_of_memory(const std::function<bool()> &operation);
