#pragma once

#include "sim/sensor/finger.h"

inline const sim::Print &some_finger()
{
    static const sim::Print print = sim::Print::generate(1);
    return print;
}

inline sim::Touch whole_finger(int frames)
{
    return sim::hold({&some_finger()}, frames);
}

// A little more than the area, which the module rounds down.
inline sim::Touch finger_of_area(int square_mm, int frames)
{
    return sim::hold(sim::contact_of_area(some_finger(), square_mm + 0.5), frames);
}

inline sim::Touch unreadable(sim::Touch touch)
{
    for (sim::Frame &frame : touch)
        frame.read_error = true;
    return touch;
}
