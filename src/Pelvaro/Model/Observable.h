#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pelvaro {

// The observers of one feature model, told which of its properties changed.
// Everything runs on the main thread. A view reaches them through a Qt bridge
// (`ModelBridge<Model>` in the application), which carries every property.
//
// Observers may add and remove observers, and even delete the model, while they
// are told: an observer removed during a notification is not called after its
// removal returned, one added during it is first told of the next change.
template <class PropertyType>
class Observable {
 public:
  using Property = PropertyType;
  using Observer = std::function<void(Property)>;

  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  int addObserver(Observer observer) {
    observers_.emplace(nextToken_, std::make_shared<Observer>(std::move(observer)));
    return nextToken_++;
  }
  // The observer is released at once, unless it is being called right now (it
  // removes itself): then when its call returns.
  void removeObserver(int token) { observers_.erase(token); }

 protected:
  Observable() = default;
  ~Observable() = default;

  void notify(Property property) {
    // Only the list taken here is used below, so the model may be gone after
    // any call; an observer removed meanwhile has expired and is skipped.
    std::vector<std::weak_ptr<Observer>> told;
    told.reserve(observers_.size());
    for (const auto& [token, observer] : observers_) told.push_back(observer);
    for (const auto& entry : told)
      if (const auto observer = entry.lock()) (*observer)(property);
  }

  // Stores the value and tells the observers, unless nothing changed.
  template <class T>
  void assign(T& field, T value, Property property) {
    if (field == value) return;
    field = std::move(value);
    notify(property);
  }

 private:
  // The only owners of the observers, but for the one being called.
  std::map<int, std::shared_ptr<Observer>> observers_;
  int nextToken_ = 0;
};

}  // namespace pelvaro
