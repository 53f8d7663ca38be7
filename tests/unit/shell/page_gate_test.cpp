// The gate in front of a page that comes and goes: what waits for it, and when it goes in.
#include "shell/page_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using lidward::shell::PageGate;

namespace {

using Batch = std::vector<std::string>;

// One step of a page's life, and what the gate lets go at that step.
struct Step {
  // Only Pass, Loaded and Answered can let messages go; the other four change the gate's state,
  // and run() gives an empty batch for them.
  enum Op { Pass, LoadStarted, NewPage, Asked, Loaded, Answered, Restore } op;
  std::string text;  // Pass, Restore: the message; Asked, Answered: the id
  Batch out;         // what goes to the page now
};

// The steps act on one gate in turn, so what a step is expected to release depends on all the
// steps before it.
struct Case {
  const char* name;
  std::vector<Step> steps;
  Batch left;  // still waiting at the end
};

// Turns the differing results of the gate's calls into one batch, so that a single comparison
// serves every kind of step.
Batch run(PageGate<std::string>& gate, const Step& s) {
  switch (s.op) {
    case Step::Pass:
      // A message that may go now comes back from pass(); an empty result means the gate did not
      // let it through at this step.
      if (auto now = gate.pass(s.text)) return {*now};
      return {};
    case Step::LoadStarted:
      gate.load_started();
      return {};
    case Step::NewPage:
      gate.new_page();
      return {};
    case Step::Asked:
      // Ids are written as decimal text in the table, since stoull throws on text that does not
      // begin with a number.
      gate.asked(std::stoull(s.text));
      return {};
    case Step::Loaded:
      return gate.loaded();
    case Step::Answered:
      return gate.answered(std::stoull(s.text));
    case Step::Restore:
      gate.restore({s.text});
      return {};
  }
  return {};
}

// In the second case request 7 is open when the load ends, so nothing goes. Request 8 is asked
// before 7 is answered, so that answer releases nothing either; only the answer to 8 leaves none
// open, and a and b go together.
TEST(PageGate, LetsGoWhatWaitedOnceThePageHasLoadedAndBeenAnswered) {
  const Case cases[] = {
      {"waits for the load, then goes in order; then straight in",
       {{Step::Pass, "a", {}},
        {Step::Pass, "b", {}},
        {Step::Loaded, "", {"a", "b"}},
        {Step::Pass, "c", {"c"}}},
       {}},
      {"a request of the loading page holds the events until it is answered",
       {{Step::Pass, "a", {}},
        {Step::Asked, "7", {}},
        {Step::Loaded, "", {}},
        {Step::Pass, "b", {}},
        {Step::Asked, "8", {}},
        {Step::Answered, "7", {}},
        {Step::Answered, "8", {"a", "b"}}},
       {}},
      {"answered before the load: nothing more to wait for",
       {{Step::Asked, "1", {}},
        {Step::Answered, "1", {}},
        {Step::Pass, "a", {}},
        {Step::Loaded, "", {"a"}}},
       {}},
      {"a reload closes it again; the old page's open request still counts",
       {{Step::Loaded, "", {}},
        {Step::Asked, "3", {}},
        {Step::LoadStarted, "", {}},
        {Step::Pass, "a", {}},
        {Step::Loaded, "", {}},
        {Step::Answered, "3", {"a"}}},
       {}},
      {"a new page forgets the requests of the one before",
       {{Step::Asked, "3", {}},
        {Step::NewPage, "", {}},
        {Step::Pass, "a", {}},
        {Step::Loaded, "", {"a"}}},
       {}},
      {"what never reached the last page goes ahead of what waited",
       {{Step::Pass, "b", {}}, {Step::Restore, "a", {}}, {Step::Loaded, "", {"a", "b"}}},
       {}},
      {"no load: everything waits",
       {{Step::Pass, "a", {}},
        {Step::Asked, "1", {}},
        {Step::Answered, "1", {}},
        {Step::Pass, "b", {}}},
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    // A fresh gate for each case, so no open request or waiting message carries over.
    PageGate<std::string> gate;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(run(gate, c.steps[i]), c.steps[i].out) << c.name << ", step " << i;
    }
    // An empty batch here shows that no message was left behind, which the steps alone would not
    // reveal.
    EXPECT_EQ(gate.take(), c.left) << c.name;
  }
}

TEST(PageGate, KeepsTheNewestWhenItsLimitIsReached) {
  PageGate<std::string> gate(2);
  for (const char* m : {"a", "b", "c"}) EXPECT_FALSE(gate.pass(m));
  // With a limit of 2, c has already pushed out a, leaving b and c. A restored message goes in
  // front as the oldest, so x is the one given up.
  gate.restore({"x"});
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_EQ(gate.loaded(), (Batch{"b", "c"}));
  EXPECT_TRUE(gate.open());
}

}  // namespace
