// Linked into a copy of tavrik that runs every interrupt of virtual time on
// its own, as the PC does: the reference with which the tests compare
// tavrik, which runs idle stretches at once.
#include "platform/virtual_clock.h"

namespace {
struct StepEveryInterrupt {
    StepEveryInterrupt() { virtual_clock_step_every_interrupt(true); }
} step_every_interrupt;
}  // namespace
