// lumiro_render driven as a subprocess: WAV files whose headers lie, absurd sample rates and
// out-of-range block sizes are refused with a message or read for what they really hold.
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

ToolRun runRender (const juce::StringArray& args)
{
    juce::StringArray command { LUMIRO_RENDER_TOOL };
    command.addArray (args);
    juce::ChildProcess child;
    ToolRun run;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    run.exitCode = (int) child.getExitCode();
    return run;
}

void put16 (std::vector<uint8_t>& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (std::vector<uint8_t>& b, uint32_t v) { put16 (b, v & 0xffff); put16 (b, v >> 16); }
void putId (std::vector<uint8_t>& b, const char* id) { b.insert (b.end(), id, id + 4); }

// A 16-bit stereo PCM WAV file holding `frames` frames whose "data" chunk claims `claimedBytes`.
juce::File writeWav (const juce::File& folder, const juce::String& name, uint32_t rate, uint32_t frames,
                     uint32_t claimedBytes)
{
    const uint32_t dataBytes = frames * 4;
    std::vector<uint8_t> b;
    putId (b, "RIFF");
    put32 (b, 36 + dataBytes);
    putId (b, "WAVE");
    putId (b, "fmt ");
    put32 (b, 16);
    put16 (b, 1); // PCM
    put16 (b, 2);
    put32 (b, rate);
    put32 (b, rate * 4u);
    put16 (b, 4);
    put16 (b, 16);
    putId (b, "data");
    put32 (b, claimedBytes);
    for (uint32_t i = 0; i < frames * 2; ++i)
        put16 (b, (uint16_t) (int16_t) ((i % 7) * 1000));
    const auto file = folder.getChildFile (name);
    file.replaceWithData (b.data(), b.size());
    return file;
}

int64_t wavLength (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

class RenderToolTest : public ::testing::Test
{
protected:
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
        out.deleteFile();
        const auto run = runRender ({ in.getFullPathName(), out.getFullPathName(), "--tail", "0", "--block", "64" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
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
        EXPECT_TRUE (run.output.contains ("lumiro_render: ") && run.output.contains (c.message)) << run.output;
    }
}
