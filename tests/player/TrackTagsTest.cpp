// What a track's tags say and how it is levelled: tags from FFmpeg's metadata, their shown forms,
// ReplayGain's choice of gain, and the gain applied to samples of every played format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "decode/FfmpegTags.h"
#include "decode/ReplayGain.h"
#include "decode/SampleGain.h"
#include "decode/TrackTags.h"

namespace Kelbry::Play {
namespace {

// Tags by name, looked up without regard to case, as FFmpeg's dictionaries are.
TagLookup LookupIn(const std::map<std::string, std::string>& tags) {
    // The map is captured by copy, so the lookup can outlive the temporary map the tests pass in,
    // and the pointers it returns point into that copy.
    return [tags](const char* key) -> const char* {
        // A linear scan, because the map orders its keys with regard to case: find("title") would
        // miss "TITLE".
        for (const auto& [name, value] : tags) {
            if (strcasecmp(name.c_str(), key) == 0) {
                return value.c_str();
            }
        }
        // Null means the tag is absent, which is different from a tag with an empty value.
        return nullptr;
    };
}

TEST(TrackTags, TakesTheUsualNamesAndTheirStandIns) {
    const TrackTags full = TagsFromLookup(LookupIn({{"TITLE", "Song"},
                                                    {"Artist", "Band"},
                                                    {"album", "Record"},
                                                    {"track", "3/12"},
                                                    {"date", "1999"}}));
    EXPECT_EQ(full.title, "Song");
    EXPECT_EQ(full.artist, "Band");
    EXPECT_EQ(full.album, "Record");
    EXPECT_EQ(full.track, "3/12");
    EXPECT_EQ(full.date, "1999");

    // Neither "artist" nor "date" is here, so both fields have to come from the second names.
    // Nothing stands in for a title, which stays empty.
    const TrackTags standIns =
        TagsFromLookup(LookupIn({{"album_artist", "Various"}, {"year", "2001"}}));
    EXPECT_EQ(standIns.artist, "Various");
    EXPECT_EQ(standIns.date, "2001");
    EXPECT_TRUE(standIns.title.empty());
    EXPECT_TRUE(TagsFromLookup(LookupIn({})).Empty());
}

TEST(TrackTags, ATagNeverBreaksALine) {
    // The cut at the line break comes before blanks are judged: the album's first line is a lone
    // space, so it ends up empty and "Hidden" is not moved up. In the artist the tab becomes a
    // space and the escape character is dropped, while the printable "[2J" after it stays.
    const TrackTags tags = TagsFromLookup(LookupIn({{"title", "  First line\nsecond\r\n"},
                                                    {"artist", "A\tB\x1b[2Jc"},
                                                    {"album", " \n Hidden"}}));
    EXPECT_EQ(tags.title, "First line");
    EXPECT_EQ(tags.artist, "A B[2Jc");
    EXPECT_TRUE(tags.album.empty()); // nothing on its first line
}

TEST(TrackTags, ContainerTagsComeFirstAndTheStreamFillsIn) {
    // The container is built in memory, with no file opened. Its first stream gets index 0, the
    // index handed to the lookup below.
    AVFormatContext* input = avformat_alloc_context();
    ASSERT_NE(input, nullptr);
    AVStream* stream = avformat_new_stream(input, nullptr);
    ASSERT_NE(stream, nullptr);
    // The two titles differ in case as well as in value, so the container's must win by a match
    // that ignores case. The artist is set on the stream alone and shows the filling in.
    av_dict_set(&input->metadata, "title", "Container title", 0);
    av_dict_set(&stream->metadata, "TITLE", "Stream title", 0);
    av_dict_set(&stream->metadata, "ARTIST", "Stream artist", 0);
    const TrackTags tags = TagsFromLookup(FfmpegTagLookup(input, 0));
    EXPECT_EQ(tags.title, "Container title");
    EXPECT_EQ(tags.artist, "Stream artist");
    // No audio stream found: the container's tags alone.
    EXPECT_TRUE(TagsFromLookup(FfmpegTagLookup(input, -1)).artist.empty());
    // Frees the stream and both dictionaries along with the context, so it comes after the last
    // lookup.
    avformat_free_context(input);
}

TEST(TrackTags, HeadlineHasThePartsThereAre) {
    struct Row {
        TrackTags tags;
        const char* expected;
    };
    // The fallback stands in for a missing title only: with just an artist it still follows "Band
    // - ", and with no tags it is the whole headline.
    const Row rows[] = {
        {{"Song", "Band", "Record", "", ""}, "Band - Song (Record)"},
        {{"Song", "", "", "", ""}, "Song"},
        {{"", "Band", "", "", ""}, "Band - From the list"},
        {{"Song", "", "Record", "", ""}, "Song (Record)"},
        {{}, "From the list"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TrackHeadline(row.tags, "From the list"), row.expected);
    }
}

TEST(TrackTags, StatusValuesStayOneWord) {
    EXPECT_EQ(QuoteStatusValue("Plain"), "Plain");
    // An empty value is written as a pair of quotes, or the word would vanish from the line.
    EXPECT_EQ(QuoteStatusValue(""), "\"\"");
    EXPECT_EQ(QuoteStatusValue("Two words"), "\"Two words\"");
    // A space or a quote brings on the quoting, and inside it quotes and backslashes each get a
    // backslash. An equals sign alone, as in the next case, needs none.
    EXPECT_EQ(QuoteStatusValue("say \"hi\" \\o/"), "\"say \\\"hi\\\" \\\\o/\"");
    EXPECT_EQ(QuoteStatusValue("a=b"), "a=b");
}

TEST(ReplayGain, ReadsReplayGainAndOpusTags) {
    // The unit after the number is ignored and a leading plus is accepted. A value that is no
    // number empties its own field only: the album gain survives its junk peak.
    const ReplayGainTags tags =
        ReplayGainFromLookup(LookupIn({{"REPLAYGAIN_TRACK_GAIN", "-6.20 dB"},
                                       {"replaygain_track_peak", "0.988"},
                                       {"REPLAYGAIN_ALBUM_GAIN", "+1.5 dB"},
                                       {"REPLAYGAIN_ALBUM_PEAK", "junk"}}));
    EXPECT_DOUBLE_EQ(*tags.trackGainDb, -6.2);
    EXPECT_DOUBLE_EQ(*tags.trackPeak, 0.988);
    EXPECT_DOUBLE_EQ(*tags.albumGainDb, 1.5);
    EXPECT_FALSE(tags.albumPeak);

    // Opus: 1/256 dB towards -23 LUFS; ReplayGain's level is 5 dB louder.
    const ReplayGainTags opus =
        ReplayGainFromLookup(LookupIn({{"R128_TRACK_GAIN", "-2816"}, {"R128_ALBUM_GAIN", "256"}}));
    // -2816 / 256 is -11 dB, and 5 more gives -6 dB; the album's 256 is 1 dB and becomes 6.
    EXPECT_DOUBLE_EQ(*opus.trackGainDb, -2816.0 / 256 + 5);
    EXPECT_DOUBLE_EQ(*opus.albumGainDb, 6);
    EXPECT_FALSE(opus.trackPeak);

    // Each gain is given under both names, so the fields stay empty only if both values are
    // refused: no number at all and a fraction for the track, 900 dB and a number too large for 16
    // signed bits for the album.
    const ReplayGainTags damaged = ReplayGainFromLookup(LookupIn({{"REPLAYGAIN_TRACK_GAIN", "dB"},
                                                                  {"REPLAYGAIN_ALBUM_GAIN", "900"},
                                                                  {"R128_TRACK_GAIN", "1.5"},
                                                                  {"R128_ALBUM_GAIN", "99999"}}));
    EXPECT_FALSE(damaged.trackGainDb);
    EXPECT_FALSE(damaged.albumGainDb);
}

TEST(ReplayGain, ChoosesTheModesGainThenTheOtherThenTheFallback) {
    using Mode = ReplayGainSettings::Mode;
    // The order is track gain, track peak, album gain, album peak. These peaks are low enough that
    // no row using them is held back: -3.5 dB is a factor of about 0.67, which takes 0.5 to 0.33.
    const ReplayGainTags both{-6.0, 0.5, -8.0, 0.9};
    const ReplayGainTags trackOnly{-6.0, std::nullopt, std::nullopt, std::nullopt};
    const ReplayGainTags albumOnly{std::nullopt, std::nullopt, -8.0, std::nullopt};
    const ReplayGainTags none{};
    const ReplayGainTags loudPeak{+6.0, 0.9, std::nullopt, std::nullopt};
    struct Row {
        ReplayGainTags tags;
        ReplayGainSettings settings;
        double expectedDb;
        const char* description;
    };
    // The settings are the mode, whether the peak limits the gain, the decibels added to a tag's
    // gain, and the gain used without tags. The added 2.5 turns -6 into -3.5 but is not added to
    // the fallback, which stays -4. Mode No ignores both numbers and gives a factor of 1.
    const Row rows[] = {
        {both, {Mode::No, true, 3, -4}, 0, ""},
        {both, {Mode::Track, true, 0, 0}, -6, "ReplayGain track -6.00 dB"},
        {both, {Mode::Album, true, 0, 0}, -8, "ReplayGain album -8.00 dB"},
        {trackOnly, {Mode::Album, true, 0, 0}, -6, "ReplayGain track -6.00 dB"},
        {albumOnly, {Mode::Track, true, 0, 0}, -8, "ReplayGain album -8.00 dB"},
        {both, {Mode::Track, true, 2.5, 0}, -3.5, "ReplayGain track -3.50 dB"},
        {none, {Mode::Track, true, 2.5, -4}, -4, "ReplayGain fallback -4.00 dB, no tags"},
        {none, {Mode::Album, true, 0, 0}, 0, "no ReplayGain tags"},
        // +6 dB would take a peak of 0.9 to 1.8: held at 1 / 0.9.
        {loudPeak,
         {Mode::Track, true, 0, 0},
         20 * std::log10(1 / 0.9),
         "ReplayGain track +6.00 dB, lowered to +0.92 dB by the peak"},
        {loudPeak, {Mode::Track, false, 0, 0}, 6, "ReplayGain track +6.00 dB"},
    };
    for (const Row& row : rows) {
        const ChosenGain chosen = ChooseGain(row.tags, row.settings);
        // The factor is turned back into decibels, so the tolerance covers only the rounding of
        // that round trip.
        EXPECT_NEAR(20 * std::log10(chosen.factor), row.expectedDb, 1e-9) << row.description;
        EXPECT_EQ(chosen.description, row.description);
    }
}

TEST(ReplayGain, ParsesModeWords) {
    EXPECT_EQ(ParseReplayGainMode("track"), ReplayGainSettings::Mode::Track);
    EXPECT_EQ(ParseReplayGainMode("album"), ReplayGainSettings::Mode::Album);
    EXPECT_EQ(ParseReplayGainMode("no"), ReplayGainSettings::Mode::No);
    EXPECT_FALSE(ParseReplayGainMode("yes"));
    // Mode words must match in case, unlike tag names, and an unknown word gives no mode instead
    // of a default one.
    EXPECT_FALSE(ParseReplayGainMode("Track"));
}

// Copies the samples as they lie in memory, in the machine's byte order. Callers that pass a
// braced list must name the sample type, as it cannot be deduced from one.
template <typename Sample> std::vector<unsigned char> Bytes(const std::vector<Sample>& samples) {
    std::vector<unsigned char> bytes(samples.size() * sizeof(Sample));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

TEST(SampleGain, ScalesEveryFormatRoundingAndHoldingItsEnds) {
    struct Row {
        Proc::AudioSampleFormatIndex format;
        double factor;
        std::vector<unsigned char> in;
        std::vector<unsigned char> expected;
    };
    // Halves go to the even neighbour: 255 at 0.5 is 128 + 63.5, giving 192, but 129 is 128 + 0.5,
    // giving 128; likewise 101 and -101 become 50 and -50. Integer results past the range stop at
    // its end, so 10000 times 4 gives 32767, while 8191 times 4 is 32764 and just fits. Floats are
    // not held: -1 times 3 stays -3.
    const Row rows[] = {
        // Unsigned 8-bit about its centre, 128.
        {Proc::SampleFormatU8, 0.5, {128, 255, 0, 138, 129}, {128, 192, 64, 133, 128}},
        {Proc::SampleFormatU8, 2.0, {128, 255, 0, 138, 190}, {128, 255, 0, 148, 252}},
        {Proc::SampleFormatS16, 0.5, Bytes<std::int16_t>({0, 32767, -32768, 101, -101}),
         Bytes<std::int16_t>({0, 16384, -16384, 50, -50})},
        {Proc::SampleFormatS16, 4.0, Bytes<std::int16_t>({10000, -10000, 100, -1, 8191}),
         Bytes<std::int16_t>({32767, -32768, 400, -4, 32764})},
        {Proc::SampleFormatS32, 2.0, Bytes<std::int32_t>({0x40000000, -0x40000001, 7, INT32_MIN}),
         Bytes<std::int32_t>({INT32_MAX, INT32_MIN, 14, INT32_MIN})},
        {Proc::SampleFormatF32, 0.25, Bytes<float>({1.0f, -0.5f, 0.0f, 2.0f}),
         Bytes<float>({0.25f, -0.125f, 0.0f, 0.5f})},
        {Proc::SampleFormatF32, 3.0, Bytes<float>({0.5f, -1.0f}), Bytes<float>({1.5f, -3.0f})},
    };
    for (const Row& row : rows) {
        StreamFormat format;
        format.sampleRate = 44100;
        format.sampleFormat = row.format;
        format.channels = 1;
        // The gain is applied in place, so each row works on a copy of its input.
        std::vector<unsigned char> samples = row.in;
        // The length is passed in frames, not bytes. The format and channel count must be set
        // before this, since the frame size follows from them.
        const std::size_t frames = samples.size() / format.BytesPerFrame();
        ApplySampleGain(samples.data(), frames, format, row.factor);
        EXPECT_EQ(samples, row.expected) << format.Row().name << " × " << row.factor;
    }
}

TEST(SampleGain, AGainOfOneLeavesEveryByteAndMinusSixDbHalvesThePeak) {
    StreamFormat format;
    format.sampleRate = 48000;
    format.sampleFormat = Proc::SampleFormatS16;
    format.channels = 2;
    std::vector<std::int16_t> samples(2 * 480);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The angle runs to about 9.6 radians, one and a half cycles, so the sine passes its crest
        // and the peak is the full 30000.
        samples[i] = std::int16_t(std::lround(30000 * std::sin(double(i) * 0.01)));
    }
    std::vector<unsigned char> bytes = Bytes(samples);
    const std::vector<unsigned char> original = bytes;
    // Two channels, so there are half as many frames as samples.
    ApplySampleGain(bytes.data(), samples.size() / 2, format, 1.0);
    EXPECT_EQ(bytes, original);

    // The bytes are still the original ones here, so this is a single gain of about 0.5012, not a
    // second one on top.
    ApplySampleGain(bytes.data(), samples.size() / 2, format, std::pow(10.0, -6.0 / 20));
    std::vector<std::int16_t> scaled(samples.size());
    std::memcpy(scaled.data(), bytes.data(), bytes.size());
    int peakBefore = 0;
    int peakAfter = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        peakBefore = std::max(peakBefore, std::abs(int(samples[i])));
        peakAfter = std::max(peakAfter, std::abs(int(scaled[i])));
    }
    // The peak of 30000 becomes 15036, a ratio of 0.5012. One 16-bit step is about 0.00003 of the
    // peak, so rounding stays well within the tolerance.
    EXPECT_NEAR(double(peakAfter) / peakBefore, 0.5012, 0.0001);
}

} // namespace
} // namespace Kelbry::Play
