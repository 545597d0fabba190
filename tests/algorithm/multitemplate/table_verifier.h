// A verifier whose answers come from a table of template pairs, for the manager's tests. Templates are
// known by their bytes, so that copies made by encoding and decoding answer alike. One table is active
// at a time; tests run it on one thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qz/multitemplate_manager.h"
#include "qz/verifier.h"
#include "tests/support/owned.h"

namespace table_verifier
{

using Template = Owned<qz_template, qz_template_delete>;

struct Answer {
    uint16_t score = 0;
    bool accept = false;
    int16_t dx = 0;
    int16_t dy = 0;
    uint8_t rotation = 0;
};

struct Call {
    int enrolled;
    int probe;
    uint32_t far_level;
};

struct Table {
    std::vector<std::string> names; // template bytes by id
    std::map<std::pair<int, int>, Answer> answers; // by (enrolled, probe); else the reverse pair
    std::map<int, uint16_t> quick;                 // quick score of an enrolled template against any probe
    std::vector<Call> calls;
    int fail_call = -1; // the verify call (from 0) that answers fail_code
    qz_rc fail_code = QZ_RC_INTERNAL;
    int quick_fail = -1; // the enrolled id whose quick match answers quick_code
    qz_rc quick_code = QZ_RC_INTERNAL;

    int id(const qz_template *templ) const
    {
        const auto *data = reinterpret_cast<const char *>(qz_template_get_data(templ));
        const std::string bytes(data, qz_template_get_data_size(templ));
        for (size_t i = 0; i < names.size(); i++) {
            if (names[i] == bytes)
                return int(i);
        }
        return -1;
    }

    void set(int a, int b, Answer answer) { answers[{a, b}] = answer; }
    void accept(int a, int b, uint16_t score = 5000) { set(a, b, {score, true}); }
};

inline Table *&active()
{
    static Table *table = nullptr;
    return table;
}

inline qz_rc verify(qz_session *, qz_template *enrolled, qz_template *probe, uint32_t far_level, uint16_t *score,
                    uint32_t *decision, qz_alignment **alignment, qz_template **updated)
{
    Table &table = *active();
    if (score)
        *score = 0;
    if (decision)
        *decision = 0;
    if (alignment)
        *alignment = nullptr;
    if (updated)
        *updated = nullptr;
    const int a = table.id(enrolled), b = table.id(probe);
    table.calls.push_back({a, b, far_level});
    if (int(table.calls.size()) - 1 == table.fail_call)
        return table.fail_code;
    auto found = table.answers.find({a, b});
    if (found == table.answers.end())
        found = table.answers.find({b, a});
    const Answer answer = found == table.answers.end() ? Answer{} : found->second;
    if (score)
        *score = answer.score;
    if (decision)
        *decision = answer.accept;
    if (alignment) {
        *alignment = qz_alignment_create(answer.dx, answer.dy, answer.rotation);
        if (!*alignment)
            return QZ_RC_OUT_OF_MEMORY;
    }
    return QZ_RC_OK;
}

// Thresholds of level L and row R: 1000 L + 10 R, so that a test can tell which row and level decided.
inline qz_rc far_table(qz_session *, int32_t, int32_t, const qz_far_table **table)
{
    static const qz_far_table thresholds = [] {
        qz_far_table made = {};
        for (uint32_t row = 0; row < QZ_FAR_TABLE_ROWS; row++) {
            for (uint32_t level = 0; level < QZ_FAR_TABLE_LEVELS; level++)
                made.thresholds[row][level] = uint16_t(1000 * level + 10 * row);
        }
        return made;
    }();
    *table = &thresholds;
    return QZ_RC_OK;
}

inline qz_rc quick_match(qz_session *, qz_template *a, qz_template *, uint16_t *score)
{
    Table &table = *active();
    const int id = table.id(a);
    if (id == table.quick_fail)
        return table.quick_code;
    const auto found = table.quick.find(id);
    *score = found == table.quick.end() ? 0 : found->second;
    return QZ_RC_OK;
}

inline uint32_t one()
{
    return 1;
}

const qz_verifier verifier = {verify, one, nullptr, far_table, nullptr, quick_match};

// Makes the table active while it lives.
struct Scope {
    explicit Scope(Table *table) { active() = table; }
    ~Scope() { active() = nullptr; }
};

} // namespace table_verifier
