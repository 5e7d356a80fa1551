// The chase: what the sound module would hold at a moment of the song had
// the song played straight to it, worked out in the foreground by walking the
// song without sending, and sent by the sequencer's passes a bounded piece at
// a time while the song's clock is held. While keys may come, the passes keep
// the same record of the song as they play it (the live record), and save it
// every so often: a seek on walks from where the song stands, a seek back
// from the nearest saved state before its target.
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

#include "midi_out/shared_value.h"
#include "platform/image_pos.h"
#include "sequencer/transport.h"
#include "song/song_file.h"

// The memory of the seeks (and of the loop's start when `loop` is set), taken
// once per song; false when it cannot be had.
bool chase_open(const SongFile* song, bool loop);
void chase_close();

// Before the song starts, where keys may come: the passes keep the live
// record from here on. False without the memory (seeks then walk from the
// song's start).
bool chase_start_following(const SongFile* song);
// The foreground's part, between passes: it keeps the states the passes
// saved and hands them blocks to save into and to grow the record in.
void chase_keep_up();
// The passes keep the record no more (no key can come): a seek would walk
// from the saved states.
void chase_stop_following();

// The passes' part. While chase_follows, each channel message that is no
// note (told by the monitor, monitor_song_follower) and each exclusive
// message goes into the live record as it is sent; at the start of the tick
// chase_save_due (no_save: none is wanted), with no tick broken off, the
// pass saves the song's state.
extern Shared<bool> chase_follows;
void chase_follow_exclusive(const ImageReader& data, uint16_t length);
enum : uint32_t { no_save = 0xFFFFFFFFu };
extern Shared<uint32_t> chase_save_due;
void chase_save_state();

// Works out the seek from the position the held song stands at to the moment
// `target_counts` (timer counts at the song's own tempo from its start): a
// moment past the song's end ends it. Returns the target to hand over.
ImagePos chase_work_out_seek(uint64_t target_counts);
// While paused: the pedals where the song stands, as the chase has them (a
// reset or Reset All Controllers lifts them), put in the transport's saved
// pedals for the resume. False without the seeks' memory.
bool chase_pedals_now(const SongFile* song);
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
