// The four programs under test, with the settings each is built with.
#pragma once

#include <ostream>
#include <string>

struct ProgramCase {
    const char* name;
    int outputLocation;
    bool colorMask;
};

inline const ProgramCase allPrograms[] = {
    {"mrtfill_mask_out0", 0, true},
    {"mrtfill_mask_out1", 1, true},
    {"mrtfill_drawbuf_out0", 0, false},
    {"mrtfill_drawbuf_out1", 1, false},
};

inline std::string programPath(const ProgramCase& program)
{
    return std::string(MRTFILL_PROGRAM_DIR) + "/" + program.name;
}

inline std::string programCaseName(const ProgramCase& program)
{
    return program.name;
}

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const ProgramCase& program, std::ostream* out)
{
    *out << program.name;
}
