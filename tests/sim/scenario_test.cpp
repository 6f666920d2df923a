/*
 * Tests how a scenario file becomes a timed list of actions. Parsing checks the whole file and
 * throws `std::runtime_error` for a bad one; expanding then takes the context of one console,
 * fills in its values and returns steps in playing order. The same parsed scenario can thus be
 * expanded for different consoles and audio settings. Voice steps are the special case: one step
 * in the file turns into several timed frames.
 */
#include "traffic/scenario.h"
#include "voice/voice_frame.h"

#include <gtest/gtest.h>

using namespace corvane::sim;
using json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

// The first three values are what `${console}`, `${login}` and `${user}` turn into. The last two
// set the audio: 8000 Hz at 20 ms gives 160 samples in each frame.
const scenario_context console{"Y29uc29sZS1kZXZpY2UtaWQ=", "dispatcher", "U-1001", 8000, 20};

} // namespace

TEST(Scenario, OrdersStepsByPhaseThenTimeKeepingFileOrderForTies) {
  // The connect step is fourth in the file and has the largest time, yet comes first, because
  // phase is compared before time. Steps a and b share 100 ms and c and the close share 300 ms, so
  // their file order decides.
  auto s = scenario::parse(R"({"steps":[
    {"at":300,"raw":"c"},
    {"at":100,"raw":"a"},
    {"at":100,"raw":"b"},
    {"at":900,"after":"connect","raw":"first"},
    {"at":300,"close":4000}]})");
  auto out = s.expand(console);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].text, "first");
  EXPECT_EQ(out[0].after, scenario_phase::connect);
  EXPECT_EQ(out[1].text, "a");
  EXPECT_EQ(out[2].text, "b");
  EXPECT_EQ(out[3].text, "c");
  EXPECT_EQ(out[4].action, scenario_action::close);
  EXPECT_EQ(out[4].close_code, 4000);
  EXPECT_EQ(out[4].at, milliseconds(300));
  // The file does not mention lists, so sending them is the default.
  EXPECT_TRUE(s.sends_lists());
}

TEST(Scenario, SendsOneCompactBatchWithThePlaceholdersFilledIn) {
  auto s = scenario::parse(R"({"lists":false,"steps":[{"at":0,"send":[
    {"MessageID":"PTT_CONTROL","Control":0,"SourceID":"dev-2401","SourceName":"24A1",
     "TargetID":"${console}","CallID":"c-${login}-${user}"}]}]})");
  auto out = s.expand(console);
  ASSERT_EQ(out.size(), 1u);
  // Compared as exact text, so member order and the absence of white space are both part of the
  // test. Placeholders are also replaced in the middle of a value, as CallID shows.
  EXPECT_EQ(out[0].text,
            R"([{"MessageID":"PTT_CONTROL","Control":0,"SourceID":"dev-2401","SourceName":"24A1",)"
            R"("TargetID":"Y29uc29sZS1kZXZpY2UtaWQ=","CallID":"c-dispatcher-U-1001"}])");
  EXPECT_FALSE(s.sends_lists());
}

TEST(Scenario, VoiceBecomesOneFramePerPeriodWithTheCallId) {
  auto s = scenario::parse(
      R"({"steps":[{"at":1000,"voice":{"call":"s-1","frames":3,"ssrc":99,"sequence":65535}}]})");
  auto out = s.expand(console);
  ASSERT_EQ(out.size(), 3u);
  std::vector<int> sequences;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The frames fall at 1000, 1020 and 1040 ms.
    EXPECT_EQ(out[i].at, milliseconds(1000 + 20 * static_cast<int>(i)));
    auto batch = json::parse(out[i].text);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]["MessageID"], "VOICE_PACKET");
    EXPECT_EQ(batch[0]["CallID"], "s-1");
    // Reads the frame back through the voice parser, so the test covers the encoded data and not
    // just the message around it.
    auto frame = parse_voice_data(batch[0]["Data"].get<std::string>());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload.size(), 160u);
    EXPECT_EQ(frame->ssrc, 99u);
    sequences.push_back(frame->sequence);
  }
  // The sequence number has 16 bits, so the one after 65535 is 0.
  EXPECT_EQ(sequences, (std::vector<int>{65535, 0, 1}));
}

TEST(Scenario, FrameTimingFollowsTheAnnouncedFrameLength) {
  auto s = scenario::parse(R"({"steps":[{"at":0,"voice":{"call":"x","frames":2}}]})");
  // 16000 Hz at 10 ms again gives 160 samples, so the payload size matches the usual setting and
  // only the spacing of the frames shows which length was used. The step leaves out ssrc and
  // sequence, which are optional.
  scenario_context wide = console;
  wide.sample_rate_hz = 16000;
  wide.frame_ms = 10;
  auto out = s.expand(wide);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].at, milliseconds(10));
  auto frame = parse_voice_data(json::parse(out[1].text)[0]["Data"].get<std::string>());
  EXPECT_EQ(frame->payload.size(), 160u);
}

TEST(Scenario, RadioActionsCarryTheirDevices) {
  // A radio action stays a single step that carries device ids. A talk names a radio and a
  // channel, a call only the radio.
  auto out =
      scenario::parse(R"({"steps":[{"at":5,"radio_talk":{"radio":"dev-2401","channel":"grp-1002"}},
                                          {"at":6,"radio_call":{"radio":"dev-1204"}}]})")
          .expand(console);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].action, scenario_action::radio_talk);
  EXPECT_EQ(out[0].radio, "dev-2401");
  EXPECT_EQ(out[0].channel, "grp-1002");
  EXPECT_EQ(out[1].action, scenario_action::radio_call);
  EXPECT_EQ(out[1].radio, "dev-1204");
}

TEST(Scenario, BadFilesFailAtLoadNamingTheStep) {
  // Each row has one mistake and a fragment of the expected message. Steps are numbered from 1 in
  // the errors, so the row with a good step followed by a negative time must name step 2. A step
  // needs exactly one action, so both none and two are refused.
  const struct {
    const char* text;
    const char* mentions;
  } cases[] = {
      {"not json", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"steps":{}})", "\"steps\""},
      {R"({"lists":1,"steps":[]})", "\"lists\""},
      {R"({"steps":[{"raw":"x"}]})", "step 1: needs \"at\""},
      {R"({"steps":[{"at":0,"raw":"x"},{"at":-5,"raw":"x"}]})", "step 2"},
      {R"({"steps":[{"at":0}]})", "exactly one of"},
      {R"({"steps":[{"at":0,"raw":"x","close":1000}]})", "exactly one of"},
      {R"({"steps":[{"at":0,"send":{"MessageID":"LOGIN"}}]})", "array of messages"},
      {R"({"steps":[{"at":0,"after":"later","raw":"x"}]})", "\"after\""},
      {R"({"steps":[{"at":0,"close":999}]})", "\"close\""},
      {R"({"steps":[{"at":0,"voice":{"frames":3}}]})", "\"call\""},
      {R"({"steps":[{"at":0,"voice":{"call":"c","frames":0}}]})", "\"frames\""},
      {R"({"steps":[{"at":0,"radio_talk":{"radio":"dev-1"}}]})", "\"channel\""},
  };
  for (const auto& c : cases) {
    try {
      scenario::parse(c.text);
      // Reached only if parsing did not throw. ADD_FAILURE records the miss and lets the remaining
      // rows run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      // Only `std::runtime_error` is caught. A JSON library exception does not derive from it, so
      // one that leaked out of the parser would fail the test.
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}
