// The coherence check that quick verification asks when no instance alone accepted the probe: it weighs
// where all the verified instances of one island place the probe.
#pragma once

#include "qz/coherence.h"
