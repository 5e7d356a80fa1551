// The chase: what the sound module would hold at a moment of the song had
// the song played straight to it, worked out in the foreground by walking the
// song without sending, and sent by the sequencer's passes a bounded piece at
// a time while the song's clock is held.
//
// A worked-out target is one block of memory outside the program's segment:
// the tracks' cursors there, the tempo and the position, and for each channel
// the last value of every controller, the program with its bank, the pitch
// bend, the channel pressure and the registered and non-registered parameters,
// each with a mark when the module has to be told it; and the exclusive
// messages to send first, as places in the song image. Only what differs from
// what the module holds is sent, the last value of each, never a note.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"
#include "sequencer/transport.h"
#include "song/song_file.h"

// The memory of the seeks (and of the loop's start when `loop` is set), taken
// once per song; false when it cannot be had.
bool chase_open(const SongFile* song, bool loop);
void chase_close();

// The foreground's work between passes while a seek may come: a bounded
// piece of the walk that saves the song's state every so often, so that a
// seek walks from the nearest saved state instead of the song's start. It
// takes the seeks' memory once the song has played a few seconds.
void chase_scout(const SongFile* song);

// Works out the seek from the position the held song stands at to the moment
// `target_counts` (timer counts at the song's own tempo from its start): a
// moment past the song's end ends it. Returns the target to hand over.
ImagePos chase_work_out_seek(uint64_t target_counts);
// Works out the loop's start (controller 111 or a loopStart marker when
// `loop_points`, else the song's start) and where the loop ends (a loopEnd
// marker after it, else the song's end): the target that every return sends.
ImagePos chase_work_out_loop(bool loop_points, uint32_t* loop_end_tick);

// In a pass: the song goes on from the target (tracks, tempo, position).
// False when the target lies past the song's end.
bool chase_take_over(ImagePos target);
// Sends the next piece of the chase (one exclusive message, or one channel's
// state): true once everything is out.
bool chase_send_piece(ChaseProgress& progress);
