// The player's inputs without a device: the command line, line commands, keys, play lists, and
// the progress line they are reflected in.
#include <fstream>

#include <gtest/gtest.h>

#include "PlayOptions.h"
#include "TestAudioFiles.h"
#include "decode/PlayList.h"
#include "terminal/CommandReader.h"
#include "terminal/TerminalUi.h"
#include "terminal/TextColumns.h"

namespace Kelbry::Play {
namespace {

using Kind = Command::Kind;

// Options are given with the value after an equals sign and as the next argument, mixed in one
// call. Later checks parse their own short argument lists, so a wrong result points at a single
// spelling.
TEST(PlayOptions, ParsesEveryOptionInBothSpellings) {
    const PlayOptions options = ParsePlayOptions(
        {"--out", "x.wav", "--fast", "--volume=40", "--start", "2.5", "--quiet", "song.flac"});
    EXPECT_EQ(options.outFile, "x.wav");
    EXPECT_TRUE(options.fast);
    EXPECT_EQ(options.volume, 40);
    EXPECT_DOUBLE_EQ(options.startSeconds, 2.5);
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.files, std::vector<std::string>{"song.flac"});
    EXPECT_FALSE(options.help);

    // With no arguments the end is negative, which tells an end that was not given from a real one
    // such as 7.5. The check asks for less than zero, not for a particular number.
    const PlayOptions defaults = ParsePlayOptions({});
    EXPECT_TRUE(defaults.files.empty());
    EXPECT_FALSE(defaults.loop || defaults.version);
    EXPECT_LT(defaults.endSeconds, 0);
    EXPECT_EQ(defaults.volume, 100);
    EXPECT_EQ(defaults.startSeconds, 0);
    EXPECT_FALSE(defaults.fast || defaults.quiet);

    EXPECT_EQ(ParsePlayOptions({"--driver", "alsa"}).driver, "alsa");
    EXPECT_TRUE(ParsePlayOptions({"--help"}).help);
    // A bare -- ends the options: what follows is a file name even if it starts with a dash, so
    // --loop lands in the list here instead of switching looping on.
    EXPECT_EQ(ParsePlayOptions({"a.wav", "--", "-odd name.wav", "--loop"}).files,
              (std::vector<std::string>{"a.wav", "-odd name.wav", "--loop"}));
    // A single dash is kept among the files in its place, not refused as an unknown option. The
    // table of bad arguments below shows that it may stand there once, since it means standard
    // input.
    EXPECT_EQ(ParsePlayOptions({"a.flac", "-", "list.m3u"}).files,
              (std::vector<std::string>{"a.flac", "-", "list.m3u"}));
    EXPECT_TRUE(ParsePlayOptions({"--loop"}).loop);
    EXPECT_TRUE(ParsePlayOptions({"--version"}).version);
    EXPECT_DOUBLE_EQ(ParsePlayOptions({"--end", "7.5"}).endSeconds, 7.5);
    // Clock times are read from the right in sixties: 1:30 is 1 * 60 + 30 = 90 seconds, and
    // 1:02:03.5 below is 3600 + 120 + 3.5 = 3723.5.
    EXPECT_DOUBLE_EQ(ParsePlayOptions({"--start", "1:30"}).startSeconds, 90);
    EXPECT_DOUBLE_EQ(ParsePlayOptions({"--end=1:02:03.5"}).endSeconds, 3723.5);
    // --length counts from --start, wherever the two stand.
    EXPECT_DOUBLE_EQ(ParsePlayOptions({"--length", "2", "--start", "3"}).endSeconds, 5);
    // Zero is a real volume and must not be mistaken for a missing one, which would give the
    // default of 100.
    EXPECT_EQ(ParsePlayOptions({"--volume", "0"}).volume, 0);
    // A latency of 0 means that none was asked for. That stays unambiguous because the option
    // itself accepts 1 to 250 and refuses 0 and 251.
    EXPECT_EQ(defaults.latencyMs, 0);
    EXPECT_EQ(ParsePlayOptions({"--latency", "1"}).latencyMs, 1);
    EXPECT_EQ(ParsePlayOptions({"--latency=250"}).latencyMs, 250);
}

TEST(PlayOptions, ParsesTheMusicPlayersOptions) {
    using Mode = ReplayGainSettings::Mode;
    const PlayOptions defaults = ParsePlayOptions({});
    EXPECT_EQ(defaults.replayGain.mode, Mode::No);
    EXPECT_TRUE(defaults.replayGain.preventClip);
    EXPECT_EQ(defaults.replayGain.preampDb, 0);
    EXPECT_EQ(defaults.replayGain.fallbackDb, 0);
    EXPECT_EQ(defaults.volumeCurve, VolumeCurve::Linear);
    EXPECT_FALSE(defaults.shuffle);
    EXPECT_TRUE(defaults.ipcServer.empty());

    // The preamp's value stands as an argument of its own and starts with a dash. It has to be
    // consumed as the value of the option before it, not looked up as an option.
    const PlayOptions options =
        ParsePlayOptions({"--replaygain=album", "--replaygain-clip", "no", "--replaygain-preamp",
                          "-3.5", "--replaygain-fallback=-6", "--volume-curve", "cubic",
                          "--shuffle", "--input-ipc-server", "/tmp/kelbry.sock"});
    EXPECT_EQ(options.replayGain.mode, Mode::Album);
    EXPECT_FALSE(options.replayGain.preventClip);
    EXPECT_DOUBLE_EQ(options.replayGain.preampDb, -3.5);
    EXPECT_DOUBLE_EQ(options.replayGain.fallbackDb, -6);
    EXPECT_EQ(options.volumeCurve, VolumeCurve::Cubic);
    EXPECT_TRUE(options.shuffle);
    EXPECT_EQ(options.ipcServer, "/tmp/kelbry.sock");
    EXPECT_EQ(ParsePlayOptions({"--replaygain", "track"}).replayGain.mode, Mode::Track);

    // --help names every option it parses.
    const std::string usage = PlayUsage();
    // The search is for plain substrings, so the spelling and spacing of the entries matter:
    // "--replaygain MODE" is not satisfied by the longer "--replaygain-clip", which merely begins
    // alike.
    for (const char* option :
         {"--shuffle", "--replaygain MODE", "--replaygain-clip", "--replaygain-preamp",
          "--replaygain-fallback", "--volume-curve", "--input-ipc-server", "shuffle  "}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

TEST(PlayOptions, RejectsBadArgumentsNamingThem) {
    // `named` is a piece of text the error message has to contain, not the whole message, so the
    // wording around it may change without breaking the row.
    struct Row {
        std::vector<std::string> args;
        const char* named;
    };
    // The rows sit on the edges of what is accepted: 101 is one above the top volume, 1:60 has a
    // seconds part that should have carried into the minutes, 1.5:00 has a fraction before the
    // last part, and 1e999 is too large for a double. Others are wrong only in combination, such
    // as an end of 2 with a start of 3, or --end together with --length.
    const Row rows[] = {
        {{"--loud"}, "--loud"},
        {{"--volume"}, "--volume needs a value"},
        {{"--volume", "101"}, "101"},
        {{"--volume", "-1"}, "-1"},
        {{"--volume", "5.5"}, "5.5"},
        {{"--volume", "ten"}, "ten"},
        {{"--start", "-0.5"}, "-0.5"},
        {{"--start", "nan"}, "nan"},
        {{"--start", "1e999"}, "1e999"},
        {{"--start="}, "--start"},
        {{"--start", "1:60"}, "1:60"},
        {{"--start", "1.5:00"}, "1.5:00"},
        {{"--end", "1:2:3:4"}, "1:2:3:4"},
        {{"--length", "1::2"}, "1::2"},
        {{"--fast=yes"}, "--fast takes no value"},
        {{"--out", ""}, "--out"},
        {{"-", "a.wav", "-"}, "standard input"},
        {{"--end", "2", "--start", "3"}, "--end"},
        {{"--end", "4", "--length", "1"}, "--length"},
        {{"--length", "0"}, "--length"},
        {{"--loop=yes"}, "--loop takes no value"},
        {{"--driver", "alsa", "--out", "x.wav"}, "--driver"},
        {{"--latency", "0"}, "--latency takes"},
        {{"--latency", "251"}, "251"},
        {{"--latency", "2.5"}, "2.5"},
        {{"--latency"}, "--latency needs a value"},
        // Decimal numbers only: strtod would read these as 16 and infinity.
        {{"--latency", "0x10"}, "0x10"},
        {{"--volume", "0x20"}, "0x20"},
        {{"--start", "0x1p3"}, "0x1p3"},
        {{"--end", "inf"}, "inf"},
        {{"--list-devices", "a.wav"}, "a.wav"},
        {{"--replaygain", "yes"}, "track, album or no, not 'yes'"},
        {{"--replaygain-clip", "maybe"}, "maybe"},
        {{"--replaygain-preamp", "61"}, "61"},
        {{"--replaygain-fallback", "-6dB"}, "-6dB"},
        {{"--volume-curve", "log"}, "log"},
        {{"--input-ipc-server="}, "--input-ipc-server needs a path"},
        {{"--shuffle=yes"}, "--shuffle takes no value"},
    };
    for (const Row& row : rows) {
        try {
            ParsePlayOptions(row.args);
            // Reached when the parser did not throw. The failure is recorded without leaving the
            // test, so the remaining rows still run; an exception of another type than UsageError
            // is not caught here and fails the test.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(row.args);
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(row.named), std::string::npos) << e.what();
        }
    }
}

TEST(CommandReader, ParsesEachCommand) {
    struct Row {
        const char* line;
        Kind kind;
        double seconds;
        int volume;
    };
    // A sign decides the kind of seek: "seek 12.5" goes to a position, while "seek +5" and "seek
    // -2.5" move from the current one. Fields a command does not use are expected to be 0, and
    // spaces around the line do not count.
    const Row rows[] = {
        {"pause", Kind::Pause, 0, 0},
        {"resume", Kind::Resume, 0, 0},
        {"  seek 12.5 ", Kind::SeekTo, 12.5, 0},
        {"seek 0", Kind::SeekTo, 0, 0},
        {"volume 0", Kind::SetVolume, 0, 0},
        {"volume 100", Kind::SetVolume, 0, 100},
        {"position", Kind::Position, 0, 0},
        {"seek +5", Kind::SeekBy, 5, 0},
        {"seek -2.5", Kind::SeekBy, -2.5, 0},
        {"status", Kind::Status, 0, 0},
        {"mute", Kind::ToggleMute, 0, 0},
        {"next", Kind::Next, 0, 0},
        {"prev", Kind::Previous, 0, 0},
        {"shuffle", Kind::ToggleShuffle, 0, 0},
        {"quit", Kind::Quit, 0, 0},
    };
    for (const Row& row : rows) {
        std::string error;
        const auto command = CommandReader::ParseLine(row.line, error);
        // This has to be an ASSERT: the next lines dereference the command, which is empty when
        // parsing failed.
        ASSERT_TRUE(command) << row.line << ": " << error;
        EXPECT_EQ(command->kind, row.kind) << row.line;
        // Exact comparison is fine for these doubles, because 12.5, 5 and -2.5 have exact binary
        // forms.
        EXPECT_EQ(command->seconds, row.seconds) << row.line;
        EXPECT_EQ(command->volume, row.volume) << row.line;
    }
}

TEST(CommandReader, RejectsMalformedLinesWithAMessage) {
    for (const char* line : {"jump", "seek", "seek +", "seek ten", "next 2", "seek 1 2",
                             "volume 101", "volume 50.5", "volume", "pause now", "QUIT",
                             "volume 0x20", "seek 0x10", "seek +inf", "seek 1e999", "shuffle on"}) {
        std::string error;
        EXPECT_FALSE(CommandReader::ParseLine(line, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    // An empty result alone does not mean a mistake: a blank line gives no command and no error
    // text. Callers have to look at the text to tell the two apart, as the socket test does when
    // it counts the answers to expect.
    std::string error;
    EXPECT_FALSE(CommandReader::ParseLine("   ", error));
    EXPECT_TRUE(error.empty()) << "a blank line is no error";
}

TEST(CommandReader, JoinsLinesSplitAcrossReads) {
    // The reader keeps an unfinished line between calls. "pau" gives nothing yet; the next 21
    // bytes complete "pause", whose carriage return is dropped, then bring a seek and a bad line,
    // and leave "volu" waiting for "me 7".
    CommandReader reader;
    ReadCommands read;
    reader.Feed("pau", 3, read);
    EXPECT_TRUE(read.commands.empty());
    reader.Feed("se\r\nseek 2\nbogus\nvolu", 21, read);
    reader.Feed("me 7", 4, read);
    reader.Finish(read); // the last line has no newline
    ASSERT_EQ(read.commands.size(), 3u);
    EXPECT_EQ(read.commands[0].kind, Kind::Pause);
    EXPECT_EQ(read.commands[1].kind, Kind::SeekTo);
    EXPECT_EQ(read.commands[1].seconds, 2);
    EXPECT_EQ(read.commands[2].kind, Kind::SetVolume);
    EXPECT_EQ(read.commands[2].volume, 7);
    // The bad line goes to the errors and does not stop the reader: the volume command after it
    // was still collected.
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_NE(read.errors[0].find("bogus"), std::string::npos);
}

TEST(CommandReader, DropsAnEndlessLineOnce) {
    CommandReader reader;
    ReadCommands read;
    // However long the line is, it may be reported once, not again when its newline at last
    // arrives. That newline also has to end the dropping, or the quit behind it would be lost.
    const std::string junk(5000, 'x');
    reader.Feed(junk.data(), junk.size(), read);
    reader.Feed("\nquit\n", 6, read);
    EXPECT_EQ(read.errors.size(), 1u);
    ASSERT_EQ(read.commands.size(), 1u);
    EXPECT_EQ(read.commands[0].kind, Kind::Quit);
}

// Escape and then a key: the key is not lost in the escape sequence that never came, also when
// the two arrive in separate reads.
TEST(KeyDecoder, AKeyAfterALoneEscapeCounts) {
    // One decoder takes all the feeds, so an escape left over from one call is still pending in
    // the next. In the last feed the first escape is given up and the second starts the right
    // arrow's sequence, giving the third command.
    KeyDecoder keys;
    std::vector<Command> out;
    keys.Feed("\033q", 2, out);
    keys.Feed("\033", 1, out);
    keys.Feed(" ", 1, out);
    keys.Feed("\033\033[C", 4, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].kind, Kind::Quit);
    EXPECT_EQ(out[1].kind, Kind::TogglePause);
    EXPECT_EQ(out[2].kind, Kind::SeekBy);
}

TEST(KeyDecoder, MapsKeysAndArrowSequencesEvenWhenSplit) {
    KeyDecoder keys;
    std::vector<Command> out;
    // The x and the sequence ending in Z are bound to nothing and must vanish whole, without their
    // bytes being taken for other keys. The right arrow is sent in its other form, with O in place
    // of the bracket. That leaves 16 commands.
    const std::string bytes = " q\033[A\033[B\033OC\033[Dx\033[Zp90/*m>\n<s";
    keys.Feed(bytes.data(), 5, out); // splits the first arrow's sequence
    keys.Feed(bytes.data() + 5, bytes.size() - 5, out);
    struct Want {
        Kind kind;
        double seconds;
        int volume;
    };
    const Want wants[] = {
        {Kind::TogglePause, 0, 0},   {Kind::Quit, 0, 0},          {Kind::SeekBy, 60, 0},
        {Kind::SeekBy, -60, 0},      {Kind::SeekBy, 5, 0},        {Kind::SeekBy, -5, 0},
        {Kind::TogglePause, 0, 0},   {Kind::ChangeVolume, 0, -1}, {Kind::ChangeVolume, 0, 1},
        {Kind::ChangeVolume, 0, -1}, {Kind::ChangeVolume, 0, 1},  {Kind::ToggleMute, 0, 0},
        {Kind::Next, 0, 0},          {Kind::Next, 0, 0},          {Kind::Previous, 0, 0},
        {Kind::ToggleShuffle, 0, 0},
    };
    // The sizes must agree before the loop, which indexes `wants` by the position in `out`.
    ASSERT_EQ(out.size(), std::size(wants));
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE("key " + std::to_string(i));
        EXPECT_EQ(out[i].kind, wants[i].kind);
        EXPECT_EQ(out[i].seconds, wants[i].seconds);
        EXPECT_EQ(out[i].volume, wants[i].volume);
    }
}

// Times are in microseconds, and a negative duration stands for an unknown one. Fields not set
// here, such as the mute and the track's name, keep their defaults, so tests that need them set
// them afterwards.
ProgressState State(std::int64_t positionUs, std::int64_t durationUs, int volume, bool paused) {
    ProgressState state;
    state.positionUs = positionUs;
    state.durationUs = durationUs;
    state.volume = volume;
    state.paused = paused;
    return state;
}

TEST(ProgressLine, ShowsTimesBarVolumeAndPause) {
    EXPECT_EQ(FormatTime(62300000), "01:02.3");
    EXPECT_EQ(FormatTime(225000000), "03:45.0");
    // This is 3723.45 seconds: the tenths are cut, not rounded, so .45 shows as .4.
    EXPECT_EQ(FormatTime(3723450000), "1:02:03.4");
    EXPECT_EQ(FormatTime(-1), "--:--.-");

    // The line stays one column short of the width: 18 columns of times, 22 of bar with its
    // brackets and 7 of volume make 47 of 48. Half the track fills 10 of the bar's 20 cells.
    EXPECT_EQ(FormatProgressLine(State(30000000, 60000000, 80, false), 48),
              "00:30.0 / 01:00.0 [##########----------] vol 80");
    // The bar stops growing at 40 cells, although this width would leave room for a few more.
    EXPECT_EQ(FormatProgressLine(State(60000000, 60000000, 100, true), 80),
              "01:00.0 / 01:00.0 [" + std::string(40, '#') + "] vol 100 paused");
    // Without a known duration there is no share to show, so the bar is drawn empty.
    EXPECT_EQ(FormatProgressLine(State(1000000, -1, 5, false), 35),
              "00:01.0 / --:--.- [--------] vol 5");
    // Too narrow for a bar: the text alone, cut to the width.
    EXPECT_EQ(FormatProgressLine(State(0, 1000000, 100, true), 20), "00:00.0 / 00:01.0 v");

    // A play list: the track's number, the count and the name first; a long name is cut.
    ProgressState track = State(30000000, 60000000, 80, false);
    track.muted = true;
    track.track = 2;
    track.trackCount = 12;
    track.name = "song.flac";
    // The name and the mute take their room from the bar, which shrinks to 31 cells so that the
    // line is 79 columns again. Half of 31 is 15.5, shown as 16 filled cells.
    EXPECT_EQ(FormatProgressLine(track, 80),
              "2/12 song.flac 00:30.0 / 01:00.0 [################---------------] vol 80 muted");
    track.name = std::string(50, 'n');
    // The 36 characters are 5 for the track number and count, 28 of the name, the "~", a space and
    // the first digit of the time.
    EXPECT_EQ(FormatProgressLine(track, 80).substr(0, 36), "2/12 " + std::string(28, 'n') + "~ 0");
}

// Names in any script: cut between characters, never inside one, and measured in columns (a wide
// character takes two, a combining accent none), so the line still fits.
TEST(ProgressLine, CutsANameOnCharactersAndMeasuresItInColumns) {
    // Room for 29 columns of name, as above.
    ProgressState track = State(30000000, 60000000, 80, false);
    track.muted = true;
    track.track = 2;
    track.trackCount = 12;
    struct Row {
        std::string name;
        std::string shown; // the name as the line shows it, before its space
    };
    const Row rows[] = {
        // 28 columns and the "~": 14 wide characters take them all.
        {"日本語の歌日本語の歌日本語の歌日本語の歌.flac", "日本語の歌日本語の歌日本語の~"},
        // Two bytes each, one column each: 28 of them, not 14.
        {"ééééééééééééééééééééééééééééééééééééééé", "éééééééééééééééééééééééééééé~"},
        // e and a combining acute: each pair one column.
        {"cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81.flac",
         "cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 cafe\xcc\x81 caf~"},
    };
    for (const Row& row : rows) {
        track.name = row.name;
        const std::string shown = FormatProgressLine(track, 80);
        // Checked first with an ASSERT, since substr(5) below throws on a line shorter than that.
        // The 5 is the length of "2/12 ".
        ASSERT_EQ(shown.rfind("2/12 ", 0), 0u) << shown;
        // This compares bytes, as size() and substr count them, while the next check counts
        // columns. A name of wide or combining characters has different numbers for the two.
        EXPECT_EQ(shown.substr(5, row.shown.size()), row.shown) << shown;
        EXPECT_LE(TextColumns(shown), 79) << shown;
    }
    EXPECT_EQ(TextColumns("日本"), 4);
    EXPECT_EQ(TextColumns("\xff\xfe"), 2) << "a byte of no character is one column";
    // The second character would need columns 3 and 4, so it is left out whole: the result is 2
    // columns wide, and no "~" is added here.
    EXPECT_EQ(FitColumns("日本", 3), "日");
}

// Play lists as ReadPlayList expands them, in files of a fresh folder.
TEST(ReadPlayList, AListAlreadyBeingReadIsSkippedWithOneLine) {
    PlayTest::TempDir dir;
    const std::string a = dir.Path("a.wav"), b = dir.Path("b.wav");
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // list is read. The entries are bare names, found in the folder of the list that holds them.
    std::ofstream(dir.Path("self.m3u")) << "a.wav\nself.m3u\n";
    std::ofstream(dir.Path("one.m3u")) << "a.wav\ntwo.m3u\n";
    std::ofstream(dir.Path("two.m3u")) << "b.wav\none.m3u\n";
    struct Row {
        std::vector<std::string> files;
        std::vector<std::string> paths;
        std::size_t errors;
    };
    // For one.m3u the reading goes a.wav, then two.m3u with b.wav, then one.m3u again, which is
    // still open: two paths and one error.
    const Row rows[] = {
        {{dir.Path("self.m3u")}, {a}, 1},
        {{dir.Path("one.m3u")}, {a, b}, 1},
        // Named twice side by side, a list is played twice: neither is inside the other.
        {{dir.Path("self.m3u"), dir.Path("self.m3u")}, {a, a}, 2},
    };
    for (const Row& row : rows) {
        const PlayList list = ReadPlayList(row.files);
        EXPECT_EQ(list.paths, row.paths) << testing::PrintToString(row.files);
        // An ASSERT, because errors[0] is read next and must exist.
        ASSERT_EQ(list.errors.size(), row.errors) << testing::PrintToString(list.errors);
        EXPECT_NE(list.errors[0].find("already being read"), std::string::npos) << list.errors[0];
    }
}

TEST(ReadPlayList, ExtinfTitlesGoWithTheirEntries) {
    PlayTest::TempDir dir;
    // A title belongs to the next entry and is then used up, so b.wav has none. The comma inside
    // the quotes does not start the title, the one after them does. Of two title lines in a row
    // the later replaces the earlier.
    std::ofstream(dir.Path("list.m3u"))
        << "#EXTM3U\n#EXTINF:183,Artist - Title\na.wav\nb.wav\n"
        << "#EXTINF:-1 tvg-name=\"x, y\" group=\"z\",Quoted, with a comma\r\nc.wav\n"
        << "#EXTINF:5,Not a track's\n#EXTINF:7,The last one wins\nd.wav\n";
    // Titles run parallel to the paths: e.wav, named directly and not in the list, still gets an
    // empty one, which keeps the indexes in step.
    const PlayList list = ReadPlayList({dir.Path("list.m3u"), "e.wav"});
    ASSERT_EQ(list.paths.size(), 5u);
    EXPECT_EQ(list.titles, (std::vector<std::string>{"Artist - Title", "", "Quoted, with a comma",
                                                     "The last one wins", ""}));
}

TEST(ReadPlayList, FileAddressesArePercentDecoded) {
    PlayTest::TempDir dir;
    // %20 becomes a space, %25 a percent sign, and %e2%99%aa the three UTF-8 bytes of one note
    // character. %zz is not hexadecimal and stays as written. An empty host or localhost is this
    // machine; an address with another host adds an error and no path.
    std::ofstream(dir.Path("list.m3u")) << "file:///music/My%20Song%e2%99%aa.flac\n"
                                        << "file://localhost/music/100%25.wav\n"
                                        << "file:///music/odd%zz.wav\n"
                                        << "file://server/music/far.wav\n";
    const PlayList list = ReadPlayList({dir.Path("list.m3u")});
    EXPECT_EQ(list.paths, (std::vector<std::string>{"/music/My Song\xe2\x99\xaa.flac",
                                                    "/music/100%.wav", "/music/odd%zz.wav"}));
    ASSERT_EQ(list.errors.size(), 1u);
    EXPECT_NE(list.errors[0].find("file://server/music/far.wav"), std::string::npos)
        << list.errors[0];
}

} // namespace
} // namespace Kelbry::Play
