// A rollout's policy as plain functions: the state that keeps it (written,
// read back, an old state still read, a damaged one refused), what advance
// decides from a rollout's counts, and what carrying that out does to the
// state and to the configuration nginx is given.
#include <gtest/gtest.h>

#include "nginx_conf.h"
#include "rollout.h"
#include "state.h"

namespace {

const std::string OLD = std::string(32, 'a');
const std::string NEW = std::string(32, 'b');
const long long T0 = 1797206400; // 2026-12-14 00:00 UTC
const long long HOUR = 3600;

Policy policy(long long minUpdated = 20, long long maxFailed = 3, long long rateHundredths = 500,
              long long hoursHundredths = 2400)
{
    Policy p;
    p.steps = {1, 10, 50, 100};
    p.minUpdated = minUpdated;
    p.maxFailed = maxFailed;
    p.maxRateHundredths = rateHundredths;
    p.minHoursHundredths = hoursHundredths;
    return p;
}

// Model 0512AB on OLD, NEW rolled out to share percent under the policy.
FleetState rollout(int share, const Policy& rules = policy())
{
    FleetState state;
    std::string error;
    EXPECT_TRUE(publishRecord(state, "0512AB", OLD, 100, Policy(), T0, error)) << error;
    EXPECT_TRUE(publishRecord(state, "0512AB", NEW, share, rules, T0, error)) << error;
    return state;
}

} // namespace

TEST(FleetState, KeepsAPolicyAndAHaltAndReadsTheVersionBefore)
{
    FleetState state = rollout(10);
    state.reports = false;
    state.slots.emplace_back();
    Slot& halted = state.slots.back();
    halted.prefix = "0513";
    halted.base = OLD;
    halted.halted = Halt{NEW, T0 + 5, "max-failure-rate", 4, 40, "2.5"};
    std::string text, again, error;
    ASSERT_TRUE(formatState(state, text, error)) << error;
    FleetState back;
    ASSERT_TRUE(parseState(text, back, error)) << error << "\n" << text;
    ASSERT_TRUE(formatState(back, again, error)) << error;
    EXPECT_EQ(again, text);
    EXPECT_FALSE(back.reports);
    EXPECT_EQ(back.find("0512AB")->policy, policy());
    EXPECT_EQ(back.find("0512AB")->stepSince, T0);
    EXPECT_EQ(back.find("0513")->halted.reported, 40);

    // What the version before wrote: a site that asks for reports, rollouts
    // without a policy.
    ASSERT_TRUE(parseState("vmc-fleet-state 1\nslot 0512AB\nbase " + OLD + "\nnext " + NEW +
                               " 10 paused\nearlier " + NEW + "\n",
                           back, error))
        << error;
    EXPECT_TRUE(back.reports);
    EXPECT_TRUE(back.slots.at(0).paused);
    EXPECT_FALSE(back.slots.at(0).policy.active());
}

TEST(FleetState, RefusesAPolicyOrHaltItDidNotWrite)
{
    const std::string head = "vmc-fleet-state 2\nslot 0512AB\nbase " + OLD + "\n";
    const std::string next = "next " + NEW + " 10\nsince 1 2\n";
    const std::string good = "policy steps=1,10,100 min-updated=5 max-failed=2\n";
    FleetState state;
    std::string error;
    ASSERT_TRUE(parseState(head + next + good, state, error)) << error;
    for (const std::string& tail : {
             next + "policy steps=10,1,100 min-updated=5 max-failed=2\n",
             next + "policy steps=1,10,50 min-updated=5 max-failed=2\n",
             next + "policy steps=100 min-updated=5 max-failed=2\n",
             next + "policy steps=1,10,100 min-updated=0 max-failed=2\n",
             next + "policy steps=1,10,100 min-updated=5\n",
             next + "policy steps=1,10,100 min-updated=5 max-failed=2 max-failure-rate=1.234\n",
             next + "policy steps=1,10,100 min-updated=5 max-failed=2 min-hours=-1\n",
             next + "policy steps=1,10,100 min-updated=5 max-failed=2 colour=red\n",
             next + "since -1 2\n",
             std::string("since 1 2\n"),
             good,
             "halted " + NEW + " 1 max-failed 5 3 2\n",
             "halted " + NEW + " 1 quietly 1 3 2\n",
             "halted " + NEW + " 1 max-failed 1 3 2;\n",
             std::string("reports maybe\n"),
         }) {
        EXPECT_FALSE(parseState(head + tail, state, error)) << tail;
    }
    EXPECT_FALSE(parseState("vmc-fleet-state 3\n", state, error));
}

TEST(FleetState, ReadsHundredthsAndSteps)
{
    long long value = 0;
    for (const auto& [text, hundredths] : std::vector<std::pair<std::string, long long>>{
             {"5", 500}, {"2.5", 250}, {"0.25", 25}, {"100", 10000}, {"0", 0}}) {
        EXPECT_TRUE(readHundredths(text, 10000, value)) << text;
        EXPECT_EQ(value, hundredths) << text;
        EXPECT_EQ(formatHundredths(value), text);
    }
    for (const std::string text : {"", ".5", "5.", "1.234", "-1", "1e2", "100.01", " 5", "5%"})
        EXPECT_FALSE(readHundredths(text, 10000, value)) << text;
    std::vector<int> steps;
    EXPECT_TRUE(readSteps("1,10,50,100", steps));
    EXPECT_EQ(steps, (std::vector<int>{1, 10, 50, 100}));
    for (const std::string text : {"", "100", "1,10", "10,1,100", "1,1,100", "0,100", "1,,100",
                                   "1,10,100,", "1,101", "1, 100"})
        EXPECT_FALSE(readSteps(text, steps)) << text;
}

TEST(Rollout, DecidesByItsPolicy)
{
    struct Case {
        const char* what;
        int share;
        bool paused;
        RolloutCounts counts; // fetched, updated, failed, updated at this step
        long long hoursOld;
        Decision decision;
        int nextShare;
        const char* rule;
    };
    const std::vector<Case> cases = {
        {"enough updated, old enough: the next step",
         10,
         false,
         {100, 40, 1, 25},
         25,
         Decision::Widen,
         50,
         ""},
        {"from the last step below 100: every board",
         50,
         false,
         {900, 800, 2, 300},
         30,
         Decision::Widen,
         100,
         ""},
        {"a share set by hand between steps: the step above it",
         20,
         false,
         {100, 40, 0, 20},
         24,
         Decision::Widen,
         50,
         ""},
        {"too few updated at this step, however many before",
         10,
         false,
         {300, 200, 0, 19},
         99,
         Decision::Hold,
         0,
         ""},
        {"the step too young", 10, false, {100, 40, 0, 40}, 23, Decision::Hold, 0, ""},
        {"paused: never widened", 10, true, {100, 40, 0, 40}, 99, Decision::Hold, 0, ""},
        {"max-failed failures halt it",
         10,
         false,
         {100, 40, 3, 40},
         99,
         Decision::Halt,
         0,
         "max-failed"},
        {"even paused, failures halt it",
         10,
         true,
         {100, 40, 5, 40},
         99,
         Decision::Halt,
         0,
         "max-failed"},
        {"a failure share of 5 % once 20 have reported",
         10,
         false,
         {100, 38, 2, 38},
         99,
         Decision::Halt,
         0,
         "max-failure-rate"},
        {"just under the failure share", 10, false, {100, 39, 2, 39}, 99, Decision::Widen, 50, ""},
        {"a high share among too few reports is no halt",
         10,
         false,
         {10, 17, 2, 17},
         99,
         Decision::Hold,
         0,
         ""},
        {"no boards at all", 1, false, {0, 0, 0, 0}, 99, Decision::Hold, 0, ""},
    };
    for (const Case& c : cases) {
        FleetState state = rollout(c.share);
        Slot& slot = *state.find("0512AB");
        slot.paused = c.paused;
        const Advice advice = decideRollout(slot, c.counts, T0 + c.hoursOld * HOUR);
        EXPECT_EQ(advice.decision, c.decision) << c.what << ": " << advice.why;
        if (c.decision == Decision::Widen) {
            EXPECT_EQ(advice.share, c.nextShare) << c.what;
        }
        EXPECT_EQ(advice.rule, c.rule) << c.what;
        EXPECT_FALSE(advice.why.empty());
    }
    // Without a failure share, only the number of failures halts.
    FleetState state = rollout(10, policy(20, 3, 0, 0));
    EXPECT_EQ(decideRollout(*state.find("0512AB"), {100, 2, 2, 2}, T0).decision, Decision::Hold);
}

TEST(Rollout, AHaltWithdrawsAndAWideningToEveryBoardEndsTheRollout)
{
    FleetState state = rollout(10);
    const RolloutCounts failing{100, 30, 3, 30};
    Advice advice = decideRollout(*state.find("0512AB"), failing, T0 + HOUR);
    ASSERT_EQ(advice.decision, Decision::Halt);
    applyAdvice(state, "0512AB", advice, T0 + HOUR);
    const Slot& halted = *state.find("0512AB");
    EXPECT_EQ(halted.base, OLD);
    EXPECT_TRUE(halted.next.empty());
    EXPECT_FALSE(halted.policy.active());
    EXPECT_EQ(halted.halted.md5, NEW);
    EXPECT_EQ(halted.halted.failed, 3);
    EXPECT_EQ(halted.halted.limit, "3");
    std::string config, error;
    ASSERT_TRUE(fleetConfig(state, config, error)) << error;
    EXPECT_EQ(config.find(NEW), std::string::npos) << "no board gets the halted record";
    EXPECT_NE(config.find("~^0512AB fleet/" + OLD + ".txt;"), std::string::npos) << config;
    std::string text;
    ASSERT_TRUE(formatState(state, text, error)) << error;
    ASSERT_TRUE(parseState(text, state, error)) << error;

    state = rollout(50);
    const RolloutCounts good{900, 800, 0, 300};
    advice = decideRollout(*state.find("0512AB"), good, T0 + 48 * HOUR);
    ASSERT_EQ(advice.decision, Decision::Widen);
    applyAdvice(state, "0512AB", advice, T0 + 48 * HOUR);
    const Slot& done = *state.find("0512AB");
    EXPECT_EQ(done.base, NEW);
    EXPECT_TRUE(done.next.empty());
    EXPECT_EQ(done.history, std::vector<std::string>{OLD});
    EXPECT_FALSE(done.policy.active());

    // A widening below 100 starts the step's clock again.
    state = rollout(1);
    applyAdvice(state, "0512AB", Advice{Decision::Widen, 10, "", "", 0, 0, 0}, T0 + 30 * HOUR);
    EXPECT_EQ(state.find("0512AB")->share, 10);
    EXPECT_EQ(state.find("0512AB")->stepSince, T0 + 30 * HOUR);
    EXPECT_EQ(state.find("0512AB")->rolloutSince, T0);
}
