// The page state a new instance starts from: the first factory beast, its keyboard shift
// and its space, as the page writes it (one line of JSON).
#pragma once

namespace vr
{
inline constexpr char DEFAULT_SNAPSHOT[] =
    R"({"params":{"size":1,"pitch":380,"tract":65,"shape":"dragon","jaw":0.3,"jawFollow":0.7,"flesh":0.2,)"
    R"("press":0.25,"power":0.8,"edge":0.75,"snap":0,"rough":0.3,"chaos":0.4,"couple":0.45,"voice2":0.25,)"
    R"("ratio2":1.5,"growl":0.05,"growlHz":45,"noise":0.25,"hiss":0.5,"wet":0.1,"lungs":6,"inhale":0,)"
    R"("attack":0.03,"release":0.2,"glide":0.03,"vibRate":7,"vibDepth":0.15,"trillRate":22,"drift":0.4,)"
    R"("pitchFollow":4,"scoop":3,"bend":7,"chest":0.25,"chestHz":150,"stiffness":0.5,"distance":0,)"
    R"("gain":0.8,"trim":1.21},"current":0,"name":"Wyvern","kbShift":0,)"
    R"("place":{"sel":"Pine Forest","on":true,"mix":0.3,"size":1,"dist":0,"bright":1}})";
} // namespace vr
