// The container's own buffers, for holders of a container that do not own the record itself.
#pragma once

#include "qz/minutiae.h"

// Frees the buffers of the blocks, not the record.
void template_container_free_blocks(qz_template_container *container);
