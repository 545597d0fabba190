// The settings compiled into the module.
#pragma once

// Fills the text settings, which are empty until then, and logs them.
void LoadParametersFromSettingH();
void PrepareTemplateFilePath();
const char *get_DriverPath();
// '@' stands for the user group, '#' for the finger slot.
const char *get_TemplateFilePath();
void set_FileFolder(const char *text);
// Where the enrolment would leave its feedback picture: the fingerprint service's private files.
constexpr const char *get_EnrollFeedbackFolder()
{
    return "/data/data/com.android.server.fingerprint/files";
}

// clang-format off
// Sensor.
constexpr int get_SpiSpeedSetting() { return 10; } // MHz
constexpr int get_ImageWidth() { return 64; }
constexpr int get_ImageHeight() { return 144; }
constexpr int get_ImageTotalPixel() { return get_ImageWidth() * get_ImageHeight(); }

// Calibration, in raw levels.
constexpr int get_CalibrationTarget() { return 8000; }
constexpr int get_LowBound_ComputeMean() { return 2000; }
constexpr int get_HighBound_ComputeMean() { return 10000; }
constexpr int get_BaseAverageTimes() { return 4; } // frames in the base image

// Capture.
constexpr int get_FingerOnTHD() { return 250; } // mean level above the base from which a finger is on
constexpr int get_FingerDownTHD() { return 300; } // and above which it has not left yet
constexpr int get_MaxFrame_AC() { return 9; } // extra frames merged under mains noise
constexpr int get_MaxFrame_Recv() { return 2; }
constexpr int get_MaxFrame_Pre() { return 2; }
constexpr int get_thd_ProcessNum() { return 3; }

// Finger areas, in square millimetres.
constexpr int get_MinEnrollArea() { return 12; }
constexpr int get_MinVerifyArea() { return 12; }
constexpr int get_ShowPartialTHD() { return 17; } // a smaller unrecognised touch is reported as partial

// Enrolment and templates.
constexpr int get_EnrollingTimeoutEnable() { return 1; }
constexpr int get_EnrollingTimeoutLimit() { return 600; } // seconds from pre_enroll to enroll
constexpr int get_MaxSupprotedFingerprint() { return 5; }
constexpr int get_EnrollmentTimes() { return 16; }
constexpr int get_MaxQZTemplateDepth() { return 30; }
constexpr int get_MaxTemplateSize() { return 25000; }

// Pass scores.
constexpr int get_ScoreTolerence_90degree() { return 200; }
constexpr int get_AngleTolerence_90degree() { return 15; }
constexpr int get_PassScore_Max() { return 7000; }
constexpr int get_PassScore_initial() { return 5800; }
constexpr int get_PassScore_UpdateWhenFA() { return 7500; }
constexpr int get_PassScore_UpdateWhenFR() { return 5500; }
constexpr float get_TemplateSizeFactor() { return 0.6f; }

// Only builds for other sensors read these.
constexpr int get_retry_BadImageMax() { return 10; }
constexpr int get_thd_NoiseCount() { return 20; }
constexpr int get_thd_Image() { return 100; }
constexpr int get_thd_Finger() { return 50; }
constexpr int get_thd_Sobel() { return 30; }
constexpr int get_thd_Clean() { return 40; }
constexpr int get_MinEnrollQuality() { return 30; }
constexpr int get_MinVerifyQuality() { return 20; }
constexpr int get_DiffZoneX() { return 4; }
constexpr int get_DiffZoneY() { return 4; }
constexpr int get_FingerUp_Debounce() { return 6; }
// clang-format on

constexpr int kCols = get_ImageWidth();
constexpr int kRows = get_ImageHeight();
constexpr int kPixels = get_ImageTotalPixel();
// Raw values have 14 bits.
constexpr int kRawMax = 16383;
