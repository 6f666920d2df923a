// The voice impairment against figures from the WebRTC anchor's own impairment model, run in
// Node for the same seeds and entry times: the same frames dropped, the same release times.
#include "options.h"
#include "voice/stream_clock.h"
#include "voice/voice_impairment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace corvane::sim;

namespace {

// Entry times with a fraction of a millisecond, as a real clock gives them.
double entry(int i) {
  // The fraction runs from 0 to 3 ms in quarter steps, which a double holds exactly. It stays
  // below the 20 ms spacing, so entry times always rise. Frame 20, for example, enters at 400 + 10
  // * 0.25 = 402.5.
  return i * 20 + (i * 7 % 13) * 0.25;
}

// Marks a lost frame in a list of times. Entry times start at 0 and no frame leaves before it
// enters, so -1 cannot be a real release.
constexpr double dropped = -1;

// Feeds the model from frame 0 even when only later frames are wanted, because its result for a
// frame depends on the frames before it. Starting at `from` would give other figures.
std::vector<double> run(const impairment_settings& s, int from, int to) {
  voice_impairment model(s);
  std::vector<double> out;
  for (int i = 0; i < to; ++i) {
    auto release = model.next(entry(i));
    if (i >= from) out.push_back(release ? *release : dropped);
  }
  return out;
}

// Returns the numbers of the lost frames instead of their times.
std::vector<int> drops(const impairment_settings& s, int frames) {
  voice_impairment model(s);
  std::vector<int> out;
  for (int i = 0; i < frames; ++i)
    if (!model.next(entry(i))) out.push_back(i);
  return out;
}

// Starts from the default settings and lets the callable change some of them, so whatever a
// condition does not mention, such as the seed, keeps its default.
impairment_settings with(auto change) {
  impairment_settings s;
  change(s);
  return s;
}

const auto jitter40 = with([](auto& s) { s.jitter_ms = 40; });
// Rates are fractions of 1, so 2 % is 0.02.
const auto loss2 = with([](auto& s) { s.loss_rate = 2.0 / 100; });
// About 5 % of all frames are lost, in runs of 3 on average; the rate is for frames, not for runs.
const auto burst5 = with([](auto& s) {
  s.burst_loss = 5.0 / 100;
  s.mean_burst = 3;
});
// Holds cover 500 to 750 ms, 1500 to 1750 ms and so on.
const auto hold250 = with([](auto& s) {
  s.hold_ms = 250;
  s.hold_every_ms = 1000;
  s.hold_first_ms = 500;
});
// Combines loss, jitter and holds, so the order in which the model applies them and draws its
// random numbers shows in the result. The holds start at 300, 1000, 1700 ms and so on, each for
// 120 ms.
const auto mixed = with([](auto& s) {
  s.loss_rate = 10.0 / 100;
  s.jitter_ms = 80;
  s.hold_ms = 120;
  s.hold_every_ms = 700;
  s.hold_first_ms = 300;
  s.seed = 7;
});

void expect_releases(const std::vector<double>& got, const std::vector<double>& want) {
  // Guards the indexing below. An ASSERT leaves only this helper, not the test that called it, so
  // the later comparisons still run.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_DOUBLE_EQ(got[i], want[i]) << "frame " << i;
}

} // namespace

// Equal neighbours in the lists are frames that leave together: under jitter frame 1 enters at
// 21.75 ms and goes out with frame 0 at about 25.08 ms, which keeps them in order. The releases
// are compared as doubles with a tolerance of a few units in the last place, so the arithmetic has
// to follow the anchor's closely.
TEST(VoiceImpairment, MatchesTheAnchorFrameForFrame) {
  // Figures from the anchor's impair.js (`new Impairment(cond, seed).next(entry(i))`).
  expect_releases(run(jitter40, 0, 12),
                  {25.082957623526454, 25.082957623526454, 61.34788159839809, 101.24203869886696,
                   119.2351159285754, 119.2351159285754, 145.26355442404747, 171.32972564548254,
                   178.03187808394432, 222.54291782714427, 222.54291782714427, 242.55153269693255});
  EXPECT_EQ(drops(loss2, 400),
            (std::vector<int>{1, 110, 172, 199, 219, 241, 278, 284, 315, 351, 389}));
  // Lost frames now come in runs, such as 1 to 4 and 172 to 176, though a run of one, like 110, is
  // possible too.
  EXPECT_EQ(drops(burst5, 400),
            (std::vector<int>{1,   2,   3,   4,   110, 172, 173, 174, 175, 176, 199,
                              200, 241, 242, 243, 244, 245, 246, 247, 278, 279, 284,
                              285, 315, 316, 317, 351, 352, 353, 354, 389}));
  // Frames entering in the hold (500 + 1000 k .. +250 ms) all leave at its end, at once.
  expect_releases(run(hold250, 20, 40),
                  {402.5, 421, 442.75, 461.25, 483, 750, 750, 750, 750,   750,
                   750,   750, 750,    750,    750, 750, 750, 750, 761.5, 780});
  // A lost frame keeps its place in the list, so the positions still match the frame numbers.
  expect_releases(run(mixed, 0, 12),
                  {dropped, 77.67229645699263, 77.67229645699263, 81.19401487335563,
                   138.88576719164848, 138.88576719164848, 162.22220365703106, 171.9366874732077,
                   203.77916204184294, 260.9856883585453, 271.47236764431, 271.47236764431});
  // Frame 20 enters at 402.5 ms, inside the hold from 300 to 420 ms, and leaves at exactly 420.
  expect_releases(run(mixed, 20, 32),
                  {420, dropped, 476.8872562944889, 536.94769365713, 538.063797403127,
                   538.063797403127, 538.063797403127, 567.5441570132971, 610.8266998045146,
                   610.8266998045146, 674.2097417749465, 688.3762019537389});
}

TEST(VoiceImpairment, LongRunLossAndBurstsHaveTheirSetRatesAndOrderIsKept) {
  // Enough frames for tight bounds: at 2 % about 4000 are lost, and the allowed error of 0.002 is
  // 400 frames, over six standard deviations if losses are independent. The seeds are fixed, so a
  // result does not vary between runs.
  constexpr int frames = 200000;
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto loss = loss2;
    loss.seed = seed;
    EXPECT_NEAR(static_cast<double>(drops(loss, frames).size()) / frames, 0.02, 0.002);

    auto burst = burst5;
    burst.seed = seed;
    // Jitter is added to the burst loss so that the same run can check the order of the frames
    // that get through.
    burst.jitter_ms = 80;
    voice_impairment model(burst);
    int lost = 0, bursts = 0;
    bool in_burst = false;
    double last = 0;
    for (int i = 0; i < frames; ++i) {
      auto release = model.next(i * 20.0);
      if (!release) {
        ++lost;
        // Counts a burst at its first lost frame only. `in_burst` is cleared by the next frame
        // that gets through, so lost frames in a row are one burst.
        bursts += in_burst ? 0 : 1;
        in_burst = true;
        continue;
      }
      in_burst = false;
      // A frame may leave together with the one before it but not ahead of it. `last` keeps its
      // value across lost frames, so the rule also holds over a gap.
      ASSERT_GE(*release, last) << "frame " << i << " overtook the one before it";
      ASSERT_GE(*release, i * 20.0);
      // The order rule cannot push a frame past this bound: the frame before it left within 80 ms
      // of an entry that was 20 ms earlier.
      ASSERT_LT(*release, i * 20.0 + 80);
      last = *release;
    }
    EXPECT_NEAR(static_cast<double>(lost) / frames, 0.05, 0.004);
    // Lost frames divided by bursts is the mean burst length, near 10000 / 3333.
    EXPECT_NEAR(static_cast<double>(lost) / bursts, 3.0, 0.15);
  }
}

TEST(StreamClock, SlowStreamsLagAndFastOnesSpendTheirReserve) {
  using namespace std::chrono;
  // 500 ppm over 30000 frames of 20 ms (ten minutes) is 300 ms.
  stream_clock slow(-500, 0, 20);
  EXPECT_DOUBLE_EQ(slow.shift_ms(0), 0);
  EXPECT_DOUBLE_EQ(slow.shift_ms(30000), 300);
  // The second argument is the delay a fast stream starts with. It shrinks by 0.01 ms a frame, so
  // 15000 frames use up 150 of the 300 ms, and 40000 would need 400, more than there is; the shift
  // stops at 0 and does not go negative.
  stream_clock fast(500, 300, 20);
  EXPECT_DOUBLE_EQ(fast.shift_ms(0), 300);
  EXPECT_DOUBLE_EQ(fast.shift_ms(15000), 150);
  EXPECT_DOUBLE_EQ(fast.shift_ms(40000), 0); // spent: frames leave as they come

  // Each call is its own talkspurt, counted from its first frame.
  auto t = steady_clock::time_point{} + hours(1);
  std::vector<double> shifts;
  for (const char* call : {"a", "a", "a", "b", "a", "b"})
    shifts.push_back(slow.next_shift_ms(call, t));
  // One frame of 20 ms at 500 ppm is 0.01 ms. Call a reaches 0.03 on its fourth frame although b
  // came in between, and b counts from 0 on its own.
  std::vector<double> want{0, 0.01, 0.02, 0, 0.03, 0.01};
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(shifts[i], want[i], 1e-9) << "frame " << i;
  // A call gone quiet for long is forgotten: the same id later starts afresh.
  slow.next_shift_ms("c", t + seconds(10));
  // Had a kept its count of four frames, this would be 0.04.
  EXPECT_DOUBLE_EQ(slow.next_shift_ms("a", t + seconds(10)), 0);
}

TEST(ImpairmentOptions, ValuesAreReadAndBadOnesNamed) {
  // Percentages are stored as fractions and the seconds of a hold as milliseconds, so 5 becomes
  // 0.05 and `250:10` becomes 250 ms in every 10000.
  auto parsed = parse_options({"--voice-jitter-ms", "40", "--voice-burst-loss", "5", "--voice-hold",
                               "250:10", "--voice-clock-ppm", "+500", "--voice-impair-seed", "9"});
  // The message after `<<` is evaluated only when the assertion fails, so reading the error text
  // out of the variant does not throw when the options were accepted.
  ASSERT_TRUE(std::holds_alternative<sim_options>(parsed)) << std::get<std::string>(parsed);
  const auto& s = std::get<sim_options>(parsed).impairment;
  EXPECT_EQ(s.jitter_ms, 40);
  EXPECT_DOUBLE_EQ(s.burst_loss, 0.05);
  // No mean was given, so this is the default of 3 frames.
  EXPECT_DOUBLE_EQ(s.mean_burst, 3);
  EXPECT_EQ(s.hold_ms, 250);
  EXPECT_DOUBLE_EQ(s.hold_every_ms, 10000);
  // With no third part in the option, the first hold starts half a period in.
  EXPECT_DOUBLE_EQ(s.hold_first_ms, 5000);
  EXPECT_DOUBLE_EQ(s.clock_ppm, 500);
  EXPECT_EQ(s.seed, 9u);
  EXPECT_EQ(s.describe(), "voice impairment: jitter 0-40 ms, burst loss 5 % (mean burst 3 frames), "
                          "hold 250 ms every 10 s (first at 5 s), clock +500 ppm (talkspurts "
                          "start 300 ms late), seed 9");
  // Default settings impair nothing and must say so.
  EXPECT_FALSE(impairment_settings{}.active());

  struct bad {
    std::vector<std::string> args;
    const char* names;
  };
  // Each row is refused for its own reason. `nan` is there because common number parsers accept
  // it. With a mean burst of 1 and at least one delivered frame between bursts, at most 1 frame in
  // 2 can be lost, hence the 50 % limit for `80:1`. A hold of 1000 ms every second would fill its
  // whole period and let nothing out. In the last row both kinds of loss are valid alone but not
  // together.
  for (const auto& c : std::vector<bad>{
           {{"--voice-jitter-ms", "-5"}, "--voice-jitter-ms must be a whole number"},
           {{"--voice-jitter-ms", "2001"}, "--voice-jitter-ms must be"},
           {{"--voice-loss", "101"}, "--voice-loss must be a percentage"},
           {{"--voice-loss", "2%"}, "--voice-loss must be"},
           {{"--voice-loss", "nan"}, "--voice-loss must be"},
           {{"--voice-burst-loss", "5:0.5"}, "--voice-burst-loss must be PCT[:MEAN]"},
           {{"--voice-burst-loss", "5:3:1"}, "--voice-burst-loss must be"},
           {{"--voice-burst-loss", "80:1"}, "the loss can be at most 50 %"},
           {{"--voice-hold", "250"}, "--voice-hold must be MS:EVERY_S[:FIRST_S]"},
           {{"--voice-hold", "250:x"}, "--voice-hold must be"},
           {{"--voice-hold", "1000:1"}, "shorter than its period"},
           {{"--voice-clock-ppm", "1001"}, "--voice-clock-ppm must be"},
           {{"--voice-clock-ppm", ""}, "--voice-clock-ppm must be"},
           {{"--voice-impair-seed", "-1"}, "--voice-impair-seed must be"},
           {{"--voice-loss", "2", "--voice-burst-loss", "5"}, "do not go together"},
       }) {
    auto result = parse_options(c.args);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.args[0] << " " << c.args[1];
    // The error has to name the option or the rule, so that a user can tell which argument to
    // change.
    EXPECT_NE(std::get<std::string>(result).find(c.names), std::string::npos)
        << std::get<std::string>(result);
  }
}
