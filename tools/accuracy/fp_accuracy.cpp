// Measures the accuracy and speed of the whole fingerprint algorithm on small-sensor touches: touches are
// cut from a folder of prints, enrolled and verified through the module's own adaptor and template store,
// and the error rates are reported, written as CSV and drawn.
//
// usage: fp_accuracy [options] <prints folder> <output folder>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hal/tarq_env_settings.h"
#include "platform/log.h"
#include "tools/accuracy/measure.h"

using namespace accuracy;

namespace
{

// Swallows every message. main installs it as the log hook unless ACCURACY_LOG is set, so that the
// module's log doesn't mix with the report.
void quiet_log(void *, int, const char *, const char *) {}

// The limits in the text are filled in from the constants of the placing, so changing a constant
// changes the help with it. The arguments must stay in the order of the conversions in the text.
// The answer 2 becomes the exit code and tells a wrong command line from a failed run, which gives
// 1.
int usage()
{
    fprintf(
        stderr,
        "usage: fp_accuracy [options] <prints folder> <output folder>\n"
        "  Prints are 8-bit PGM or grey PNG files named <finger>_<impression>.pgm|png. The first\n"
        "  impression of a finger is enrolled, the others give its genuine touches, in name order.\n"
        "  --protocol probes|phone  (default probes)\n"
        "      probes: each finger is enrolled through the adaptor and every touch is decided on its\n"
        "        own by the pass score of a new template, against every enrolled finger: nothing is\n"
        "        learnt between touches.\n"
        "      phone: each phone (a user group of --fingers-per-phone fingers) enrols its fingers\n"
        "        through the template store as the module does, then meets a series of touches in\n"
        "        the order of the impressions, each through the store as the work thread handles\n"
        "        it: verification against every loaded finger, the decision by the learned pass\n"
        "        score, pass-score learning, the template update of a recognised touch (waited for)\n"
        "        and the reset after the touch. After every --impostor-every genuine touches comes a\n"
        "        touch of a finger the phone does not hold. The same touches are also decided\n"
        "        without learning, each by the group as loaded from its files.\n"
        "  --placement uniform|phone  where touches land (default uniform)\n"
        "      uniform: enrolment and later touches anywhere on the print's ridges (16 x 16 blocks\n"
        "        of ridge contrast), turned uniformly within %.0f degrees.\n"
        "      phone: enrolment touches walk over the middle of the finger as the enrolment screen\n"
        "        asks: the first on the middle, each next one %.1f to %.1f mm from the one before in\n"
        "        a uniform direction, inside an ellipse of %.0f mm across and %.0f mm along (half-axes)\n"
        "        around the middle, turned uniformly within %.0f degrees. Later touches land about the\n"
        "        middle: moved by a normal offset of %.1f mm deviation in each direction, turned by a\n"
        "        normal angle of %.0f degrees deviation. The middle is the centroid of the ridge blocks.\n"
        "      Either way a touch lies 90 %% on the ridges at least, or is drawn again.\n"
        "  --probes N            touches per later impression (default 4)\n"
        "  --impostor-every N    phone: one impostor touch after every N genuine ones (default 2)\n"
        "  --fingers-per-phone N phone: fingers enrolled on each phone, 1 to 5 (default 1)\n"
        "  --only PREFIX         only the fingers whose names begin so\n"
        "  --each-file-a-finger  every file is a finger of its own, with one impression: genuine\n"
        "                        touches are then other touches of the enrolled impression\n"
        "  --jobs N              worker processes (default 1); the figures do not depend on it\n"
        "  --title TEXT          the name of the set in the report and the plots\n"
        "  --no-plots            write the CSV files only\n",
        kMaxDegrees, kPhoneStepMm[0], kPhoneStepMm[1], kPhoneEnrolAcrossMm, kPhoneEnrolAlongMm,
        kPhoneEnrolDegrees, kPhoneSpreadMm, kPhoneDegrees);
    return 2;
}

// Accepts a decimal number only when it takes up the whole text and lies within low to high, both
// included. "12x" is refused because parsing stops at the x, and an empty text because nothing was
// parsed. *out keeps its old value on refusal.
bool parse_count(const char *text, int low, int high, int *out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an error left by an earlier call would
    // otherwise refuse a good number.
    errno = 0;
    const long v = strtol(text, &end, 10);
    // The range is tested while the value is still a long. As both bounds are ints, the narrowing
    // below cannot change the value.
    if (errno || !end || *end || end == text || v < low || v > high)
        return false;
    *out = int(v);
    return true;
}

// Options and folders may come in any order, and a repeated option overrides the earlier one.
// False sends main to the usage text; *o may by then be partly filled.
bool parse_options(int argc, char **argv, Options *o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // An option that needs a value but stands last matches none of the value branches. It
        // falls through to the test for a leading dash and is refused.
        const bool has_value = i + 1 < argc;
        if (a == "--each-file-a-finger") {
            o->each_file_a_finger = true;
        } else if (a == "--no-plots") {
            o->plots = false;
        } else if (a == "--probes" && has_value) {
            // The increment consumes the value, so the loop doesn't meet it again as a folder
            // name.
            if (!parse_count(argv[++i], 1, 1000, &o->probes))
                return false;
        } else if (a == "--jobs" && has_value) {
            if (!parse_count(argv[++i], 1, 256, &o->jobs))
                return false;
        } else if (a == "--impostor-every" && has_value) {
            if (!parse_count(argv[++i], 1, 1000, &o->impostor_every))
                return false;
        } else if (a == "--fingers-per-phone" && has_value) {
            // The upper bound is the module's own number of fingers, which also sizes the per-slot
            // arrays of the phone protocol; a larger phone would not fit its records.
            if (!parse_count(argv[++i], 1, get_MaxSupprotedFingerprint(), &o->fingers_per_phone))
                return false;
        } else if (a == "--protocol" && has_value) {
            const std::string v = argv[++i];
            if (v != "probes" && v != "phone")
                return false;
            o->protocol = v == "phone" ? Protocol::kPhone : Protocol::kProbes;
        } else if (a == "--placement" && has_value) {
            const std::string v = argv[++i];
            if (v != "uniform" && v != "phone")
                return false;
            o->placing = v == "phone" ? Placing::kPhone : Placing::kUniform;
        } else if (a == "--only" && has_value) {
            // The value is taken as it stands, even when it begins with a dash.
            o->only = argv[++i];
        } else if (a == "--title" && has_value) {
            o->title = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            // Folder names that begin with a dash end up here too; they can be given as ./-name.
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return false;
    o->prints = positional[0];
    o->output = positional[1];
    return true;
}

} // namespace

// Works in the order of arguments, module settings, prints, output folder, measurement. The
// settings are loaded before a protocol runs, so that worker processes forked later inherit them.
int main(int argc, char **argv)
{
    // ACCURACY_LOG keeps the module's log, to find out why a stage fails.
    if (!getenv("ACCURACY_LOG"))
        platform_set_log_hook(quiet_log, nullptr);
    Options options;
    if (!parse_options(argc, argv, &options))
        return usage();
    // The template store's file names.
    LoadParametersFromSettingH();

    std::vector<std::string> skipped;
    std::string why;
    std::vector<Finger> all, fingers;
    if (!load_folder(options.prints, options.each_file_a_finger, &all, &skipped, &why)) {
        fprintf(stderr, "fp_accuracy: %s\n", why.c_str());
        return 1;
    }
    // A print without room for a touch (a blank one) cannot be measured.
    for (Finger &finger : all) {
        // An empty prefix keeps every finger. A prefix of 1 keeps 1, 10 and 12, while a name
        // shorter than the prefix never matches.
        if (finger.name.compare(0, options.only.size(), options.only) != 0)
            continue;
        // The order of the impressions survives the filtering, and the first one kept becomes the
        // enrolled one: if the first print of a finger is blank, its second is enrolled.
        std::vector<Print> kept;
        for (Print &print : finger.impressions) {
            // The fixed seed makes the choice of prints the same on every run. The placement
            // itself is thrown away; only whether one was found counts.
            Draw draw(1);
            Placement unused;
            if (place_touch(find_foreground(print), &draw, &unused))
                kept.push_back(std::move(print));
            else
                skipped.push_back(file_of(print) + ": no room for a touch on its ridges");
        }
        // A finger that lost all its impressions is dropped, so the protocols can rely on at least
        // one print for each finger.
        finger.impressions = std::move(kept);
        if (!finger.impressions.empty())
            fingers.push_back(std::move(finger));
    }
    // Impostor touches need a finger other than the enrolled one. The count is taken after the
    // prefix filter and the removal of unusable prints, so a large folder can still fail here.
    if (fingers.size() < 2) {
        fprintf(stderr, "fp_accuracy: %s holds %zu finger(s) that can be measured; two at least are needed\n",
                options.prints.c_str(), fingers.size());
        return 1;
    }
    // Made before the measurement, so that a path that cannot be created is reported at once and
    // not after a long run. Only the last folder of the path is created, and one that exists
    // already is used again.
    if (mkdir(options.output.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(options.output.c_str());
        return 1;
    }
    // The fingers are moved into the protocol, whose return value is the exit code.
    return options.protocol == Protocol::kPhone ? measure_phone(options, std::move(fingers), skipped)
                                                : measure_probes(options, std::move(fingers), skipped);
}
