// lumiro_render driven as a subprocess: WAV files whose headers lie, absurd sample rates and
// out-of-range block sizes are refused with a message or read for what they really hold; bad
// options, missing inputs and unwritable outputs stop it before it renders.
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <vector>

namespace
{
// The result of one run. The exit code stays -1 when the pipe cannot be opened or the shell does
// not exit normally, so a test that expects 0 or 1 fails then instead of passing by accident.
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Through the shell, so that an empty argument reaches the tool as one (juce::ChildProcess drops
// empty arguments).
ToolRun runRender (const juce::StringArray& args)
{
    juce::String command = juce::String (LUMIRO_RENDER_TOOL).quoted ('\'');
    // Single quotes keep the shell from expanding spaces, dollar signs and the like. A quote
    // inside an argument closes the string, adds an escaped quote and opens it again, so a'b is
    // sent as 'a'\''b', and an empty argument as ''.
    for (const auto& a : args)
        command << " '" << a.replace ("'", "'\\''") << "'";
    // popen captures stdout alone, so stderr is joined to it for the tests that look for error
    // messages.
    command << " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen (command.toRawUTF8(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t n;
    juce::MemoryOutputStream output;
    // Read until the tool closes its end. Closing the pipe earlier could cut off its output or
    // stop it while it still writes.
    while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
        output.write (buffer, n);
    // pclose waits for the process and gives a wait status, not the exit code itself, which is why
    // the macros below take it apart.
    const int status = ::pclose (pipe);
    run.output = output.toString();
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return run;
}

// WAV fields are little-endian, so the low byte goes first: 0xfffe is stored as fe ff. Bits above
// the lowest 16 are dropped, which put32 relies on when it splits a value into two halves.
void put16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (std::vector<uint8_t>& b, uint32_t v) { put16 (b, v & 0xffff); put16 (b, v >> 16); }
// Copies exactly four characters without the terminating zero, so the id must be at least that
// long.
void putId (std::vector<uint8_t>& b, const char* id) { b.insert (b.end(), id, id + 4); }

// A 16-bit stereo PCM WAV file holding `frames` frames whose "data" chunk claims `claimedBytes`.
juce::File writeWav (const juce::File& folder, const juce::String& name, uint32_t rate, uint32_t frames,
                     uint32_t claimedBytes)
{
    // Two channels of two bytes make 4 bytes a frame, so 240 frames take 960 bytes.
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> b;
    putId (b, "RIFF");
    // The RIFF size counts what follows this field: 4 for the WAVE id, 24 for the format chunk, 8
    // for the data chunk's header, then the samples. It uses the real size, so the data chunk's
    // claim is the one field that can lie.
    put32 (b, 36 + dataBytes);
    putId (b, "WAVE");
    putId (b, "fmt ");
    put32 (b, 16);
    put16 (b, 1); // PCM
    put16 (b, 2);
    put32 (b, rate);
    // Bytes per second. For the largest rate tested the unsigned product wraps, 2147483647 * 4
    // giving 4294967292, which is well defined.
    put32 (b, rate * 4u);
    put16 (b, 4);
    put16 (b, 16);
    putId (b, "data");
    put32 (b, claimedBytes);
    // One value for each channel of each frame, cycling from 0 to 6000, so the samples fit 16
    // bits.
    for (uint32_t i = 0; i < frames * 2; ++i)
        put16 (b, (uint16_t) (int16_t) ((i % 7) * 1000));
    const auto file = folder.getChildFile (name);
    file.replaceWithData (b.data(), b.size());
    return file;
}

// A stereo float WAV file of the interleaved samples, 32- or 64-bit, with the plain float format
// tag or as WAVE_FORMAT_EXTENSIBLE with the float sub-format.
juce::File writeFloatWav (const juce::File& folder, const juce::String& name, const std::vector<double>& samples, int bits,
                          bool extensible)
{
    // The vector counts both channels, so 960 values at 64 bits make 7680 bytes.
    const uint32_t bytes = (uint32_t) (samples.size() * (size_t) bits / 8);
    const uint32_t fmtSize = extensible ? 40 : 16;
    std::vector<uint8_t> b;
    putId (b, "RIFF");
    // WAVE id, format chunk with its header, data chunk with its header. 960 plain 32-bit values
    // give 4 + 8 + 16 + 8 + 3840 = 3876.
    put32 (b, 4 + 8 + fmtSize + 8 + bytes);
    putId (b, "WAVE");
    putId (b, "fmt ");
    put32 (b, fmtSize);
    put16 (b, extensible ? 0xfffe : 3);
    put16 (b, 2);
    put32 (b, 48000);
    put32 (b, 48000u * 2u * (uint32_t) bits / 8u);
    put16 (b, (uint32_t) (2 * bits / 8));
    put16 (b, (uint32_t) bits);
    if (extensible)
    {
        // The extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format.
        // With this 2-byte field itself they make up the 24 bytes by which the format chunk grows
        // from 16 to 40.
        put16 (b, 22);
        put16 (b, (uint32_t) bits);
        put32 (b, 3); // front left and right
        const uint8_t floatGuid[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        b.insert (b.end(), floatGuid, floatGuid + 16);
    }
    putId (b, "data");
    put32 (b, bytes);
    for (double v : samples)
    {
        // The sample's bit pattern is held as an integer, so one loop can write either width low
        // byte first, whatever the byte order of the machine. A 32-bit value fills the low half.
        uint64_t bitsOf = 0;
        if (bits == 64)
            std::memcpy (&bitsOf, &v, 8);
        else
        {
            const float f = (float) v;
            uint32_t u;
            std::memcpy (&u, &f, 4);
            bitsOf = u;
        }
        for (int k = 0; k < bits / 8; ++k)
            b.push_back ((uint8_t) (bitsOf >> (8 * k)));
    }
    const auto file = folder.getChildFile (name);
    file.replaceWithData (b.data(), b.size());
    return file;
}

// Gives an empty buffer when no reader can be made, so callers must check the sample count before
// they index into it.
juce::AudioBuffer<float> readSamples (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> b;
    if (reader == nullptr)
        return b;
    b.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Length in frames, or -1 when no reader can be made, which keeps an unreadable output apart from
// a valid but empty one.
int64_t wavLength (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

// Gives each test its own folder, so files with the same name in different tests never meet.
class RenderToolTest : public ::testing::Test
{
protected:
    // This picks an unused path without creating anything there; SetUp makes a folder of it, and
    // TearDown has to delete that with its contents.
    juce::TemporaryFile tempFolder;
    juce::File folder;
    void SetUp() override
    {
        folder = tempFolder.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }
};
} // namespace

// A header may claim far more data than the file holds: the tool reads what is there (the
// output is as long as the real data, the tail being off) instead of allocating the claim.
TEST_F (RenderToolTest, ReadsWhatTheFileHoldsNotWhatItsHeaderClaims)
{
    struct Case
    {
        const char* name;
        uint32_t claimedBytes;
    };
    for (const Case c : { Case { "claims-4GB.wav", 0xfffffff0u }, Case { "claims-100MB.wav", 100u << 20 },
                          Case { "honest.wav", 240u * 4u } })
    {
        SCOPED_TRACE (c.name);
        const auto in = writeWav (folder, c.name, 48000, 240, c.claimedBytes);
        const auto out = folder.getChildFile ("out.wav");
        // The cases share one output name. Without this, a run that wrote nothing could be
        // measured by the file of the case before.
        out.deleteFile();
        const auto run = runRender ({ in.getFullPathName(), out.getFullPathName(), "--tail", "0", "--block", "64" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // 960 real bytes are 240 frames. That is three blocks of 64 and one of 48, so this also
        // shows that the last, shorter block is not padded.
        EXPECT_EQ (wavLength (out), 240) << run.output;
    }
}

TEST_F (RenderToolTest, RefusesAbsurdSampleRatesAndBlockSizes)
{
    const auto fine = writeWav (folder, "fine.wav", 48000, 64, 64 * 4);
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // The output path is left out of these rows and added in the loop. In the last row it
    // therefore lands right after the option and is taken as the block size, which is not a
    // number.
    const Case cases[] = {
        { { writeWav (folder, "rate-max.wav", 2147483647u, 64, 64 * 4).getFullPathName() }, "sample rate" },
        { { writeWav (folder, "rate-1.wav", 1, 64, 64 * 4).getFullPathName() }, "sample rate" },
        { { fine.getFullPathName(), "--block", "0" }, "--block" },
        { { fine.getFullPathName(), "--block", "-5" }, "--block" },
        { { fine.getFullPathName(), "--block", "65536" }, "--block" },
        { { fine.getFullPathName(), "--block", "12x" }, "--block" },
        { { fine.getFullPathName(), "--block" }, "--block" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        auto args = c.args;
        args.add (folder.getChildFile ("out.wav").getFullPathName());
        const auto run = runRender (args);
        EXPECT_EQ (run.exitCode, 1);
        // The message must name the rate or the option at fault, so a refusal for some other
        // reason does not pass.
        EXPECT_TRUE (run.output.contains ("lumiro_render: ") && run.output.contains (c.message)) << run.output;
    }
}

// Options and file names the tool cannot use stop it before it renders, with a message that names
// the real problem, and leave no output behind.
TEST_F (RenderToolTest, RefusesBadOptionsAndFilesBeforeRendering)
{
    const auto in = writeWav (folder, "in.wav", 48000, 64, 64 * 4);
    const auto out = folder.getChildFile ("out.wav");
    const auto presetFolder = folder.getChildFile ("presets");
    ASSERT_TRUE (presetFolder.createDirectory());
    struct Case
    {
        juce::StringArray args;
        const char* message;
        const char* written; // a file that must not exist afterwards
    };
    // Each row has one thing wrong. The value "-1" starts with a dash but must still be read as
    // the tail's value, hence the range message, and the rows with "" need the empty argument to
    // survive the shell.
    const Case cases[] = {
        { { in.getFullPathName(), out.getFullPathName(), "--tail", "nan" }, "--tail must be a number of seconds", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--tail", "abc" }, "not \"abc\"", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--tail", "inf" }, "--tail must be", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--tail", "-1" }, "from 0 to 60", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--tail" }, "--tail needs a value", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--preset", "" }, "--preset needs a file name", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--preset", presetFolder.getFullPathName() }, "preset is a folder", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--preset", folder.getChildFile ("none.lmropreset").getFullPathName() },
          "does not exist", "out.wav" },
        { { folder.getChildFile ("missing.wav").getFullPathName(), out.getFullPathName() }, "input file does not exist", "out.wav" },
        { { presetFolder.getFullPathName(), out.getFullPathName() }, "input is a folder", "out.wav" },
        { { in.getFullPathName(), folder.getChildFile ("out.flac").getFullPathName() }, "must end in .wav", "out.flac" },
        { { in.getFullPathName(), folder.getChildFile ("no/such/folder/out.wav").getFullPathName() }, "does not exist", "out.wav" },
        { { in.getFullPathName(), presetFolder.getFullPathName() + "/x.wav", "--data", "" }, "--data needs a folder", "presets/x.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "extra.wav" }, "unexpected argument: extra.wav", "out.wav" },
        { { in.getFullPathName(), out.getFullPathName(), "--tial", "1" }, "unknown option: --tial", "out.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto run = runRender (c.args);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.output.contains ("lumiro_render: ") && run.output.contains (c.message)) << run.output;
        // Rows share out.wav, so a file left by one row would fail the rows after it too.
        EXPECT_FALSE (folder.getChildFile (c.written).exists());
    }
    // A folder as the output.
    const auto asFolder = folder.getChildFile ("folder.wav");
    // Kept out of the table because this output path exists beforehand, so the check that nothing
    // was written cannot apply.
    ASSERT_TRUE (asFolder.createDirectory());
    const auto folderRun = runRender ({ in.getFullPathName(), asFolder.getFullPathName() });
    EXPECT_EQ (folderRun.exitCode, 1);
    EXPECT_TRUE (folderRun.output.contains ("output is a folder")) << folderRun.output;
}

// 64-bit float files (plain and extensible) are read: with the reverb off, the output holds
// exactly the file's samples (as 32-bit float files do).
TEST_F (RenderToolTest, Reads64BitFloatFiles)
{
    // Interleaved, so channel ch of frame i is at 2 * i + ch. Rounding to float before storing as
    // double means the 64-bit files hold values a 32-bit output can repeat exactly. The phase
    // differs by channel, so swapped channels would show.
    std::vector<double> samples;
    for (int i = 0; i < 480; ++i)
        for (int ch = 0; ch < 2; ++ch)
            samples.push_back ((float) (0.5 * std::sin (0.05 * i + ch)));

    // A preset of the Init preset's settings with the wet level off.
    const auto data = folder.getChildFile ("data");
    // Run for its side effect: it fills the data folder with the Init preset read below. No input
    // is given; the single file name is the output.
    ASSERT_EQ (runRender ({ folder.getChildFile ("first.wav").getFullPathName(), "--tail", "0", "--data", data.getFullPathName() }).exitCode, 0);
    const auto init = data.getChildFile ("Presets/Init.lmropreset").loadFileAsString();
    // Cuts out the whole attribute, from the space before its name to its closing quote, whatever
    // its value. The space avoids a match inside a longer name. The check below fails if the
    // attribute is missing or its value is not closed.
    const auto wet = " levelwet=\"" + init.fromFirstOccurrenceOf (" levelwet=\"", false, false).upToFirstOccurrenceOf ("\"", true, false);
    ASSERT_TRUE (init.contains (wet) && wet.endsWith ("\"")) << init;
    const auto dry = folder.getChildFile ("dry.lmropreset");
    const auto text = init.replace (wet, " levelwet=\"-80.0\"");
    ASSERT_TRUE (dry.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    struct Case { const char* name; int bits; bool extensible; };
    for (const auto& c : { Case { "f32.wav", 32, false }, Case { "f64.wav", 64, false }, Case { "f64x.wav", 64, true } })
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile ("out.wav");
        const auto run = runRender ({ writeFloatWav (folder, c.name, samples, c.bits, c.extensible).getFullPathName(),
                                      out.getFullPathName(), "--tail", "0.01", "--preset", dry.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto got = readSamples (out);
        // The 480 input frames plus a tail of 0.01 s, which at 48000 Hz is another 480.
        ASSERT_EQ (got.getNumSamples(), 480 + 480);
        // Compared without tolerance: the input must come back bit for bit in value, and the tail
        // must be plain zero, so any remaining reverb fails here.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < got.getNumSamples(); ++i)
                ASSERT_EQ (got.getSample (ch, i), i < 480 ? (float) samples[(size_t) (2 * i + ch)] : 0.0f) << ch << ", " << i;
    }

    // A sample format it cannot read is named.
    auto odd = writeFloatWav (folder, "odd.wav", samples, 32, false);
    juce::MemoryBlock bytes;
    odd.loadFileAsData (bytes);
    // The tag follows 12 bytes of RIFF header and 8 of chunk id and size. Changing its low byte is
    // enough, as the high byte of tag 3 is zero. The bit depth stays 32, which is why the expected
    // message says 32 bits.
    static_cast<uint8_t*> (bytes.getData())[20] = 7; // format tag: mu-law
    odd.replaceWithData (bytes.getData(), bytes.getSize());
    const auto run = runRender ({ odd.getFullPathName(), folder.getChildFile ("odd-out.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("unsupported WAV sample format (format tag 0x7, 32 bits)")) << run.output;
}
