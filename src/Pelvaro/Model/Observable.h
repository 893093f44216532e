#pragma once

#include <functional>
#include <map>
#include <utility>

namespace pelvaro {

// The observers of one feature model, told which of its properties changed.
// Everything runs on the main thread. A view reaches them through a Qt bridge
// (`ModelBridge<Model>` in the application), which carries every property.
template <class PropertyType>
class Observable {
 public:
  using Property = PropertyType;
  using Observer = std::function<void(Property)>;

  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  int addObserver(Observer observer) {
    observers_[nextToken_] = std::move(observer);
    return nextToken_++;
  }
  void removeObserver(int token) { observers_.erase(token); }

 protected:
  Observable() = default;
  ~Observable() = default;

  void notify(Property property) {
    // Observers may add or remove observers while they are told.
    auto current = observers_;
    for (auto& [token, observer] : current) observer(property);
  }

  // Stores the value and tells the observers, unless nothing changed.
  template <class T>
  void assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
  }

 private:
  std::map<int, Observer> observers_;
  int nextToken_ = 0;
};

}  // namespace pelvaro
