// Keys typed at moments of virtual time (--key on the command line, and the
// tests): each is given to the foreground's key poll once its moment has
// come, and the virtual clock wakes the foreground for it.
#pragma once
#include <stdint.h>

void key_script_reset();
// The same keys again from the first, for a playback that starts again.
void key_script_rewind();
enum { key_script_most = 256 };  // keys a script holds
// A key (as plat_key_poll gives it) typed at `microseconds`; keys at the same
// moment come in the order they were added. False, and nothing added, when
// the script already holds key_script_most.
bool key_script_add(uint64_t microseconds, uint16_t key);
// "TIME:KEY": TIME in seconds or milliseconds with its unit ("2.1s",
// "1500ms"), KEY one of space, left, right, home, enter, backspace, esc or a
// single character ("p", "<", ">"). False when it is not one.
bool key_script_parse(const char* text, uint64_t* microseconds, uint16_t* key);
// The first key whose moment has come (consumed), or 0.
uint16_t key_script_poll();
// The moment of the next key to come, UINT64_MAX when none is left.
uint64_t key_script_next_at();
bool key_script_done();
