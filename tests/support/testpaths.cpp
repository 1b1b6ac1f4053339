/*
 * Hands out artefact paths from macros set on the compiler's command line.
 */
#include "testpaths.h"

const char *readerLinkLibraryPath()
{
    return READERLINK_SO;
}

const char *readerSimProgramPath()
{
    return READERSIM_EXE;
}

const char *readerLinkToolPath()
{
    return READERLINK_TOOL;
}
