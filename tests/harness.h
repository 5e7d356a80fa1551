// Runs the logic against the recording binding.
#pragma once
#include <string>

#include "platform/record/record.h"
#include "song/song_file.h"
#include "tests/support/smf.h"

// A fresh platform with `bytes` as the file "song.mid".
void fresh_with_song(const Bytes& bytes);
// Loads and plays "song.mid" through play_song in virtual time; returns the
// bytes sent without the 96 closing bytes.
Bytes play_bytes(const Bytes& file);
// One note held for 960 ticks at `division` ticks per quarter note.
Bytes simple_song(uint16_t division = 96);
// Whether the recording binding was called with `name` since its reset.
bool called(const std::string& name);
