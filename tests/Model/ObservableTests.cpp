/*
 * Tests the list of observers that a model tells of changes to its properties. A small model
 * drives it, with one call that notifies only on a real change of value and one that notifies each
 * time. The cases cover the order of the calls and what an observer may do in the middle of a
 * notification: edit the list, destroy the model or cause a further change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Pelvaro/Model/Observable.h"

namespace pelvaro {
namespace {

enum class CounterProperty { value, name };

class Counter final : public Observable<CounterProperty> {
 public:
  // Relies on assign() to store the value and to tell observers only if it differs from the old
  // one.
  void setValue(int value) { assign(value_, value, Property::value); }
  void touchName() { notify(Property::name); }

 private:
  int value_ = 0;
};

TEST(ObservableTests, TellsEveryObserverOfEachChangeUntilRemoved) {
  Counter counter;
  std::vector<std::string> told;
  // The number is the property's position in the enum, so "a0" is the first observer told of value
  // and "a1" the same one told of name.
  const auto first = counter.addObserver([&](CounterProperty p) { told.push_back("a" + std::to_string(int(p))); });
  counter.addObserver([&](CounterProperty p) { told.push_back("b" + std::to_string(int(p))); });

  counter.setValue(1);
  counter.setValue(1);  // unchanged: nobody is told
  counter.touchName();
  counter.removeObserver(first);
  counter.setValue(2);

  EXPECT_EQ(told, (std::vector<std::string>{"a0", "b0", "a1", "b1", "b0"}));
}

// What an observer may do to the list while it is told, and who is called in
// that same notification.
TEST(ObservableTests, ChangesToTheListDuringANotification) {
  struct Case {
    const char* what;
    // Run by the first observer; tokens: 0 = itself, 1 and 2 = the others.
    void (*act)(Counter&, std::vector<int>& calls);
    // A removal already counts within the running notification, while an observer added during it
    // is first called in the next one.
    std::vector<int> calledFirstTime;
    std::vector<int> calledSecondTime;
  };
  const std::vector<Case> cases = {
      {"removes a later observer", [](Counter& c, std::vector<int>&) { c.removeObserver(2); }, {0, 1}, {0, 1}},
      {"removes itself", [](Counter& c, std::vector<int>&) { c.removeObserver(0); }, {0, 1, 2}, {1, 2}},
      {"removes every observer",
       [](Counter& c, std::vector<int>&) {
         // Token 0 goes first, so the running observer is off the list before it removes the other
         // two.
         for (int token : {0, 1, 2}) c.removeObserver(token);
       },
       {0},
       {}},
      {"adds one",
       [](Counter& c, std::vector<int>& calls) { c.addObserver([&calls](CounterProperty) { calls.push_back(9); }); },
       {0, 1, 2},
       {0, 1, 2, 9}},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.what);
    Counter counter;
    std::vector<int> calls;
    bool acted = false;
    // Holds state, so that a removal that destroyed a running observer shows up
    // under AddressSanitizer.
    auto state = std::make_shared<int>(0);
    counter.addObserver([&, state](CounterProperty) {
      calls.push_back(0);
      // The flag is set before acting, so the list is edited only in the first notification and
      // the second shows what that left.
      if (!std::exchange(acted, true)) example.act(counter, calls);
      ++*state;
    });
    counter.addObserver([&](CounterProperty) { calls.push_back(1); });
    counter.addObserver([&](CounterProperty) { calls.push_back(2); });

    counter.touchName();
    EXPECT_EQ(calls, example.calledFirstTime);
    calls.clear();
    counter.touchName();
    EXPECT_EQ(calls, example.calledSecondTime);
  }
}

TEST(ObservableTests, AnObserverMayDeleteTheModel) {
  auto counter = std::make_unique<Counter>();
  std::vector<int> calls;
  counter->addObserver([&](CounterProperty) {
    calls.push_back(0);
    // Destroys the list while it is being walked, so the notification has to end without touching
    // the model again.
    counter.reset();
  });
  counter->addObserver([&](CounterProperty) { calls.push_back(1); });

  counter->setValue(5);

  EXPECT_EQ(calls, std::vector<int>{0}) << "an observer of the deleted model was called";
}

TEST(ObservableTests, AnObserverMayCauseAnotherChangeWhileTold) {
  Counter counter;
  std::vector<CounterProperty> told;
  counter.addObserver([&](CounterProperty p) {
    told.push_back(p);
    // Only value leads on to name, so the nesting ends after one step.
    if (p == CounterProperty::value) counter.touchName();
  });

  counter.setValue(1);

  EXPECT_EQ(told, (std::vector<CounterProperty>{CounterProperty::value, CounterProperty::name}));
}

}  // namespace
}  // namespace pelvaro
