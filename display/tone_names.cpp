/*
 * Finds the display name for a channel's program and bank. The two lists of names are packed
 * during compilation into blocks of 16-bit offsets followed by text, and the lookup reads those
 * blocks through far_word and far_byte. A drum set is picked by index alone, while a tone entry is
 * scanned for the tag of its bank. Either way the name is copied into one static buffer shared by
 * all lookups.
 */
#include "display/tone_names.h"

#include <stddef.h>

#include "platform/platform.h"

// One entry per program number: "#" and two upper-case hexadecimal digits of
// the bank-select MSB that selects the name, then the name, as often as the
// program has variations. "#00" is the capital tone.
extern constexpr const char* const tone_names[128] = {
    "#00Piano 1",  // 0
    "#00Piano 2",  // 1
    "#00Piano 3",  // 2
    "#00Honky-tonk",  // 3
    "#00E.Piano 1#08Detuned EP 1",  // 4
    "#00E.Piano 2#08Detuned EP 2",  // 5
    "#00Harpsichord#08Coupled Hps.",  // 6
    "#00Clav.",  // 7
    "#00Celesta",  // 8
    "#00Glockenspiel",  // 9
    "#00Music Box",  // 10
    "#00Vibraphone",  // 11
    "#00Marimba",  // 12
    "#00Xylophone",  // 13
    "#00Tubular-bell#08Church Bell",  // 14
    "#00Santur",  // 15
    "#00Organ 1#08Detuned Or.1",  // 16
    "#00Organ 2#08Detuned Or.2",  // 17
    "#00Organ 3",  // 18
    "#00Church Org.1#08Curch Org.2",  // 19
    "#00Reed Organ",  // 20
    "#00Accordion Fr#08Accordion It",  // 21
    "#00Harmonica",  // 22
    "#00Bandneon",  // 23
    "#00Nylon-str.Gt#08Ukulele",  // 24
    "#00Steel-str.Gt#0812-str.Gt.#10Mandolin",  // 25
    "#00Jazz Gt.#08Hawaiian Gt.",  // 26
    "#00Clean Gt.#08Chorus Gt.",  // 27
    "#00Muted Gt.#08Funk Gt.",  // 28
    "#00Overdrive Gt",  // 29
    "#00DistortionGt#08Feedback Gt.",  // 30
    "#00Gt.Harmonics#08Gt. Feedback",  // 31
    "#00Acoustic Bs.",  // 32
    "#00Fingered Bs.",  // 33
    "#00Picked Bs.",  // 34
    "#00Fretless Bs.",  // 35
    "#00Slap Bass 1",  // 36
    "#00Slap Bass 2",  // 37
    "#00Synth Bass 1#08Synth Bass 3",  // 38
    "#00Synth Bass 2#08Synth Bass 4",  // 39
    "#00Violin",  // 40
    "#00Viola",  // 41
    "#00Cello",  // 42
    "#00Contrabass",  // 43
    "#00Tremolo Str",  // 44
    "#00PizzicatoStr",  // 45
    "#00Harp",  // 46
    "#00Timpani",  // 47
    "#00Strings#08Orchestra",  // 48
    "#00Slow Strings",  // 49
    "#00Syn.Strings 1#08Syn.Strings 3",  // 50
    "#00Syn.Strings 2",  // 51
    "#00Choir Aahs",  // 52
    "#00Voice Oohs",  // 53
    "#00SynVox",  // 54
    "#00OrchestraHit",  // 55
    "#00Trumpet",  // 56
    "#00Trombone",  // 57
    "#00Tuba",  // 58
    "#00MutedTrumpet",  // 59
    "#00French Horn",  // 60
    "#00Brass 1#08Brass 2",  // 61
    "#00Synth Brass1#08Synth Brass3",  // 62
    "#00Synth Brass2#08Synth Brass4",  // 63
    "#00Soprano Sax",  // 64
    "#00Alto Sax",  // 65
    "#00Tenor Sax",  // 66
    "#00Baritone Sax",  // 67
    "#00Oboe",  // 68
    "#00English Horn",  // 69
    "#00Bassoon",  // 70
    "#00Clarinet",  // 71
    "#00Piccolo",  // 72
    "#00Flute",  // 73
    "#00Recorder",  // 74
    "#00Pan flute",  // 75
    "#00Bottle Blow",  // 76
    "#00Shakuhachi",  // 77
    "#00Whistle",  // 78
    "#00Ocarina",  // 79
    "#00Square Wave#08Sine Wave",  // 80
    "#00Saw Wave",  // 81
    "#00Syn.Calliope",  // 82
    "#00Chiffer Lead",  // 83
    "#00Charang",  // 84
    "#00Solo Vox",  // 85
    "#005th Saw Wave",  // 86
    "#00Bass & Lead",  // 87
    "#00Fantasia",  // 88
    "#00Warm Pad",  // 89
    "#00Polysynth",  // 90
    "#00Space Voice",  // 91
    "#00Bowed Glass",  // 92
    "#00Metal Pad",  // 93
    "#00Halo Pad",  // 94
    "#00Sweep Pad",  // 95
    "#00Ice Rain",  // 96
    "#00Soundtrack",  // 97
    "#00Crystal",  // 98
    "#00Atmosphere",  // 99
    "#00Brightness",  // 100
    "#00Goblin",  // 101
    "#00Echo Drops",  // 102
    "#00Star Theme",  // 103
    "#00Sitar",  // 104
    "#00Banjo",  // 105
    "#00Shamisen",  // 106
    "#00Koto#08Taisho Koto",  // 107
    "#00Kalimba",  // 108
    "#00Bag Pipe",  // 109
    "#00Fiddle",  // 110
    "#00Shanai",  // 111
    "#00Tinkle Bell",  // 112
    "#00Agogo",  // 113
    "#00Steel Drums",  // 114
    "#00Woodblock#08Castanets",  // 115
    "#00Taiko#08Concert BD",  // 116
    "#00Melo. Tom 1#08Melo. Tom 2",  // 117
    "#00Synth Drum#08808 Tom",  // 118
    "#00Reverse Cym.",  // 119
    "#00Gt.FretNoise#01Gt.Cut Noise#02String Slap",  // 120
    "#00Breath Noise#01Fl.Key Click",  // 121
    "#00Seashore#01Rain#02Thunder#03Wind#04Stream#05Bubble",  // 122
    "#00Bird#01Dog#02Horse-Gallop",  // 123
    "#00Telephone 1#01Telephone 2#02Door Creaking#03Door#04Scratch",  // 124
    "#00Helicopter#01Car-Engine#02Car-Stop#03Car-Pass#04Car-Crash#05Siren#06Train#07Jetplane#08SStarship#09Burst Noise",  // 125
    "#00Applause#01Laughing#02Screaming#03Punch#04Heart Beat#05Footsteps",  // 126
    "#00Gun Shot#01Machine Gun#02Lasergun#03Explosion",  // 127
};

// Slots 0 to 15 are reached as program / 8, so program 40 gives slot 5, BRUSH. Slot 16 lies
// outside that range and is reached through program 25 alone.
extern constexpr const char* const drum_set_names[17] = {
    "STANDARD", "ROOM", "POWER", "ELECTRONIC", "JAZZ", "BRUSH", "ORCHESTRA", "", "", "", "", "", "", "", "", "",
    "TR-808",
};

// The lists as the program reads them, packed at compile time into far
// tables: where each string starts (from the table's start), then the
// strings, each with its terminator.
template <size_t Count, size_t Size>
struct PackedNames {
    // Offsets count from the start of the struct, not of text, so they can be passed to far_byte
    // unchanged. With 128 entries text begins at 256: starts[0] is 256, and as "#00Piano 1" takes
    // 11 bytes with its terminator, starts[1] is 267.
    uint16_t starts[Count];
    char text[Size];
};

// The bytes that text needs for a list. The result serves as a template argument, so it must be
// computable at compile time.
template <size_t Count>
constexpr size_t packed_size(const char* const (&names)[Count]) {
    size_t size = 0;
    for (const char* name : names) {
        while (*name++) ++size;
        // The terminator counts too, so even an empty string takes one byte.
        ++size;
    }
    return size;
}

// Size cannot be deduced from the argument and comes first so that a caller can give it alone;
// Count follows from the array.
template <size_t Size, size_t Count>
constexpr PackedNames<Count, Size> packed(const char* const (&names)[Count]) {
    static_assert(2 * Count + Size <= 0xFFFF, "a far table is read with 16-bit offsets");
    PackedNames<Count, Size> out{};
    size_t at = 0;
    for (size_t i = 0; i < Count; ++i) {
        out.starts[i] = uint16_t(2 * Count + at);
        for (const char* c = names[i];; ++c) {
            // The terminator is copied before the test ends the loop, which leaves `at` on the
            // first byte of the next string.
            out.text[at++] = *c;
            if (!*c) break;
        }
    }
    return out;
}

FAR_TABLE static const auto packed_tones = packed<packed_size(tone_names)>(tone_names);
FAR_TABLE static const auto packed_drum_sets = packed<packed_size(drum_set_names)>(drum_set_names);

// The index is not checked: entry must be below the table's Count, or text bytes would be read as
// an offset.
static uint16_t entry_start(FarTable names, uint8_t entry) { return far_word(names, uint16_t(2 * entry)); }

// The name from `at` up to the next tag or the end of its entry, at most 13
// bytes.
static const char* name_at(FarTable names, uint16_t at) {
    static char name[14];
    uint8_t n = 0;
    // The length is tested before the read, so a 13-character name such as "Syn.Strings 1" fills
    // the buffer and still leaves room for the terminator. As '#' ends a name, no name may contain
    // one.
    for (char c; n < sizeof name - 1 && (c = char(far_byte(names, at))) != 0 && c != '#'; ++at) name[n++] = c;
    name[n] = 0;
    return name;
}

// Takes 0 to 15. The letters must be upper case, as in the tags they are compared with.
static char hex_digit(uint8_t d) { return char(d < 10 ? '0' + d : 'A' + d - 10); }

// program must be below 128, since it selects an entry unchecked in both branches.
const char* find_tone_name(uint8_t channel, uint16_t bank, uint8_t program) {
    if (channel == 9) {
        FarTable drum_sets = far_table(&packed_drum_sets);
        // Program 25 is tested first because 25 / 8 is 3, which would give ELECTRONIC as 24 and 26
        // to 31 do. The bank plays no part here.
        return name_at(drum_sets, entry_start(drum_sets, program == 25 ? 16 : program / 8));
    }
    // The tag of the bank-select MSB.
    uint8_t msb = uint8_t(bank >> 7);
    // Bank 1024 has MSB 8 and gives '0' and '8'; the low seven bits of the bank do not affect the
    // name.
    char high = hex_digit(uint8_t(msb >> 4)), low = hex_digit(msb & 15);
    FarTable tones = far_table(&packed_tones);
    for (uint16_t at = entry_start(tones, program);; ++at) {
        char c = char(far_byte(tones, at));
        // No variation carries the tag. There is no fallback to the capital tone: program 0 with
        // MSB 8 has no name.
        if (c == 0) return "";
        // The two digits are read only after a '#', which they always follow in the list, so the
        // reads stay inside the entry. Exactly two are taken: "#08808 Tom" is tag 08 and the name
        // "808 Tom".
        if (c == '#' && far_byte(tones, uint16_t(at + 1)) == high && far_byte(tones, uint16_t(at + 2)) == low)
            return name_at(tones, uint16_t(at + 3));
    }
}
