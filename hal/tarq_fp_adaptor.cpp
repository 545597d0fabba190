#include "hal/tarq_fp_adaptor.h"

float FingerAlg_GetVersion()
{
    return 1.002f;
}

int Image_infomation(const uint8_t *, int, int, uint8_t *, uint16_t *, uint8_t *)
{
    return TARQ_UNABLE_TO_PROCESS;
}

int Image_enhance_qulity(uint8_t *, int, int, int)
{
    return TARQ_UNABLE_TO_PROCESS;
}
