// The render mode's sound files, read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include "platform/host/host_sound_file.h"
#include "tests/support/files.h"

namespace {

// Case does not matter, and only a dot in the last part of the path counts: x.wav/y has no
// extension and so becomes WAV, as does "-". An extension that is not known is refused, not taken
// as WAV.
TEST(SoundFile, FormatByExtension) {
    const struct {
        const char* path;
        SoundFormat format;
    } cases[] = {
        {"x.wav", sound_wav}, {"x.WAV", sound_wav},   {"x.flac", sound_flac},   {"dir.d/x.ogg", sound_ogg},
        {"-", sound_wav},     {"x.mp3", sound_unknown}, {"x", sound_wav}, {"x.wav/y", sound_wav},
        {"x.txt", sound_unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(sound_format_for(c.path), c.format) << c.path;
}

TEST(SoundFile, WrittenFramesReadBackInEachFormat) {
    // Three stereo frames, with both ends of the 16-bit range in the last, so clipping or a change
    // of sign would show.
    const int16_t samples[6] = {1, -2, 300, -400, 32767, -32768};
    for (SoundFormat format : {sound_wav, sound_flac}) {  // both lossless
        std::string path = temp_dir() + (format == sound_wav ? "/f.wav" : "/f.flac");
        SoundFile sound;
        ASSERT_TRUE(sound_open(&sound, path.c_str(), format));
        ASSERT_TRUE(sound_write(&sound, samples, 2));
        // Counts are in frames and the pointer moves in samples: two frames are four samples.
        ASSERT_TRUE(sound_write(&sound, samples + 4, 1));
        EXPECT_EQ(sound.frames, 3u);
        // Closed before it is read back, so that everything buffered is in the file.
        ASSERT_TRUE(sound_close(&sound));
        SF_INFO info{};
        SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << path;
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.frames, 3);
        int16_t back[6] = {};
        EXPECT_EQ(sf_readf_short(in, back, 3), 3);
        sf_close(in);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], samples[i]) << path << " " << i;
    }
}

TEST(SoundFile, FilesThatCannotBeWrittenSaySo) {
    SoundFile sound;
    EXPECT_FALSE(sound_open(&sound, (temp_dir() + "/no-such-dir/x.wav").c_str(), sound_wav));
    int16_t frame[2] = {1, 1};
    if (sound_open(&sound, "/dev/full", sound_wav)) {
        // The result is not checked, since a buffered write may succeed on a full device; the
        // close has to report the failure.
        sound_write(&sound, frame, 1);
        EXPECT_FALSE(sound_close(&sound));
    }
}

}  // namespace
