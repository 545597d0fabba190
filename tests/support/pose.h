// Alignments as values that tests can compare and print.
#pragma once

#include <array>

#include "qz/alignment.h"
#include "tests/support/owned.h"

using Alignment = Owned<qz_alignment, qz_alignment_delete>;
using Pose = std::array<int, 3>; // dx, dy, rotation

inline Alignment make_alignment(const Pose &pose)
{
    return Alignment(qz_alignment_create(pose[0], pose[1], pose[2]));
}

inline Pose pose_of(const qz_alignment *alignment)
{
    return {qz_alignment_get_dx(alignment), qz_alignment_get_dy(alignment),
            qz_alignment_get_rotation(alignment)};
}
