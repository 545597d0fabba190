// The enrolment of one finger through the multitemplate enrolment engine.
//
// Not built yet: the library has no enrolment engine, so no enrolment starts and every touch of one is
// refused.
#include "hal/tarq_fp_adaptor_state.h"

int Enroll_Init(int, int, int)
{
    QZ_LOG("Verify Unlock check in Tarq_EnrollInit()\n");
    QZ_FAIL("[Debug_QZ] Tarq_EnrollInit: this build cannot enrol\n");
    return 0;
}

int Enroll_AddFinger(const uint8_t *, uint8_t *)
{
    QZ_FAIL("[Debug_QZ] Tarq_Enroll: parameter error\n");
    return 0;
}

int Enroll_GetLastEvent()
{
    return 0;
}

int Enroll_Stop(int)
{
    return 0;
}
