/*
 * Checks how a ModelBridge passes property changes of an observable on to slots, and above all
 * when it has to stop. The QObject given with a slot bounds that slot's life, while the one given
 * to the constructor bounds the life of the bridge. The gauge is declared first in each test and
 * so destroyed last, after the objects whose bridges watch it.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QObject>

#include "Pelvaro/App/ModelBridges.h"
#include "Pelvaro/Model/Observable.h"

namespace pelvaro {
namespace {

enum class GaugeProperty { level, label, colour };

class Gauge final : public Observable<GaugeProperty> {
 public:
  void change(GaugeProperty property) { notify(property); }
};

TEST(ModelBridgeTests, CallsEachSlotForItsPropertiesOnlyAndStopsWithTheReceiver) {
  Gauge gauge;
  QObject owner;
  auto* bridge = new ModelBridge<Gauge>(gauge, &owner);
  auto receiver = std::make_unique<QObject>();
  std::vector<int> calls;
  bridge->on({GaugeProperty::level, GaugeProperty::colour}, receiver.get(), [&] { calls.push_back(1); });
  bridge->on(GaugeProperty::label, &owner, [&] { calls.push_back(2); });

  gauge.change(GaugeProperty::level);
  gauge.change(GaugeProperty::label);
  gauge.change(GaugeProperty::colour);
  // The bridge lives on with `owner`, so only the label change below still adds an entry: 1, 2, 1
  // before this line, 2 after it.
  receiver.reset();
  gauge.change(GaugeProperty::level);
  gauge.change(GaugeProperty::label);

  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
}

// A view deleted by a slot of another view during the same change (a pane
// replaced by what it shows) takes its bridge along; its slots are not called.
TEST(ModelBridgeTests, ABridgeDeletedDuringANotificationIsNotCalled) {
  Gauge gauge;
  auto first = std::make_unique<QObject>();
  auto second = std::make_unique<QObject>();
  auto* firstBridge = new ModelBridge<Gauge>(gauge, first.get());
  auto* secondBridge = new ModelBridge<Gauge>(gauge, second.get());
  std::vector<int> calls;
  firstBridge->on(GaugeProperty::level, first.get(), [&] {
    calls.push_back(1);
    // On the second change `second` is already empty and reset() does nothing, so that round adds
    // just another 1.
    second.reset();
  });
  secondBridge->on(GaugeProperty::level, second.get(), [&] { calls.push_back(2); });

  gauge.change(GaugeProperty::level);
  gauge.change(GaugeProperty::level);

  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
}

TEST(ModelBridgeTests, ABridgeMayDeleteItsOwnViewWhileTold) {
  Gauge gauge;
  auto view = std::make_unique<QObject>();
  auto* bridge = new ModelBridge<Gauge>(gauge, view.get());
  int calls = 0;
  bridge->on(GaugeProperty::level, view.get(), [&] {
    ++calls;
    view.reset();
  });

  gauge.change(GaugeProperty::level);
  // The bridge went with the view, so nobody hears this change and the count stays at 1.
  gauge.change(GaugeProperty::level);

  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace pelvaro
