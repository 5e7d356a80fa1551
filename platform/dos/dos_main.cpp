// TAVRIK.COM's entry: the runtime hands the command line to the program.
#include "control/control.h"
#include "platform/dos/runtime.h"

int dos_main(int argc, char** argv) { return tavrik_main(argc, argv); }
