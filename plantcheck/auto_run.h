// The automatic runs: every enabled test in turn, then the checks that ran in the background.
#pragma once

#include "plantcheck/cases.h"

// Both write their result file, also when ended early, and answer 0.
int auto_all_test();
int PCBA_auto_all_test();

bool ends_automatic_run(int answer);

void show_multi_test_result();
void retest_fail_cases(const CaseList &list);
