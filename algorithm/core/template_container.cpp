#include <stdlib.h>

#include "algorithm/core/template_container.h"
#include "qz/minutiae.h"

static_assert(sizeof(qz_minutia) == 8 && sizeof(qz_core) == 12 && sizeof(qz_delta) == 12);
static_assert(sizeof(minutiastruct) == 2060 && offsetof(minutiastruct, count) == 2042);
static_assert(offsetof(qz_template_container, zonal_quality) == 2176);
static_assert(sizeof(void *) != 4 || sizeof(qz_template_container) == 2264);

qz_template_container *qz_template_container_alloc(void)
{
    return static_cast<qz_template_container *>(calloc(1, sizeof(qz_template_container)));
}

void template_container_free_blocks(qz_template_container *container)
{
    free(container->zonal_quality.cells);
    free(container->orientation.cells);
    free(container->orientation.fine);
    free(container->frequency.cells);
    free(container->frequency.fine);
    free(container->debug_image.pixels);
}

void qz_template_container_free(qz_template_container *container)
{
    if (!container)
        return;
    template_container_free_blocks(container);
    free(container);
}
