// A file-chooser answer is given once, only while armed, and only to a request it fits.
#include <gtest/gtest.h>

#include "chooser_answer.hpp"

using platform::gtk::ChooserAnswer;
using Paths = std::vector<std::string>;

namespace {

TEST(ChooserAnswer, GivenOnceWhileArmed) {
  ChooserAnswer answer;
  EXPECT_FALSE(answer.armed());
  EXPECT_FALSE(answer.take(true));

  answer.arm({"/a/b.jpg", "/a/c d.png"});
  EXPECT_TRUE(answer.armed());
  EXPECT_EQ(answer.take(true), (Paths{"/a/b.jpg", "/a/c d.png"}));
  // Used up: the next request gets the normal chooser.
  EXPECT_FALSE(answer.armed());
  EXPECT_FALSE(answer.take(true));
}

TEST(ChooserAnswer, DisarmedOrReplacedBeforeARequestComes) {
  ChooserAnswer answer;
  answer.arm({"/a/b.jpg"});
  answer.disarm();
  EXPECT_FALSE(answer.take(true));

  answer.arm({"/a/b.jpg"});
  answer.arm({"/x/y.png"});
  EXPECT_EQ(answer.take(false), (Paths{"/x/y.png"}));
}

TEST(ChooserAnswer, OnlyARequestTheAnswerFits) {
  struct Case {
    Paths armed;
    bool multiple;
    bool given;
  };
  const Case cases[] = {
      {{"/a.jpg"}, false, true},           // one file for a one-file input
      {{"/a.jpg"}, true, true},            // one file for a several-file input
      {{"/a.jpg", "/b.jpg"}, true, true},  // several for several
      {{"/a.jpg", "/b.jpg"}, false, false},
      {{}, true, false},  // nothing to give is no answer
  };
  for (const Case& c : cases) {
    ChooserAnswer answer;
    answer.arm(c.armed);
    const auto taken = answer.take(c.multiple);
    EXPECT_EQ(taken.has_value(), c.given) << c.armed.size() << " files, multiple " << c.multiple;
    if (taken) {
      EXPECT_EQ(*taken, c.armed);
    }
    // An answer that did not fit stays for a request it fits, until it is disarmed.
    EXPECT_EQ(answer.armed(), !c.given && !c.armed.empty());
  }
}

}  // namespace
