#pragma once

// Where the build put the artefacts that tests load or start.
const char *readerLinkLibraryPath();
const char *readerSimProgramPath();
const char *readerLinkToolPath();
