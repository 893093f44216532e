#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include <QObject>

namespace pelvaro {

class Library;
class SignInAccount;

// The Qt side of a feature model's observers (see Observable): one signal that
// carries the changed property. Views use `ModelBridge<Model>::on`, which
// connects a slot to the properties it shows and disconnects it when the
// receiver is destroyed.
class PropertyBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 Q_SIGNALS:
  void changed(int property);
};

// One bridge per feature model a view follows, owned by the view (its parent).
// Every property of the model reaches it, so a property added to a model needs
// no bridge code.
template <class Model>
class ModelBridge final : public PropertyBridge {
 public:
  using Property = typename Model::Property;

  explicit ModelBridge(Model& model, QObject* parent = nullptr)
      : PropertyBridge(parent),
        model_(model),
        token_(model.addObserver([this](Property property) { Q_EMIT changed(static_cast<int>(property)); })) {}
  ~ModelBridge() override { model_.removeObserver(token_); }
  ModelBridge(const ModelBridge&) = delete;
  ModelBridge& operator=(const ModelBridge&) = delete;

  Model& model() const { return model_; }

  // Calls `slot` (a member function of `receiver` without arguments, or a
  // functor without arguments) after each change of one of `properties`.
  template <class Receiver, class Slot>
  void on(std::initializer_list<Property> properties, Receiver* receiver, Slot slot) {
    QObject::connect(this, &PropertyBridge::changed, receiver,
                     [receiver, slot, wanted = std::vector<Property>(properties)](int property) {
                       if (std::ranges::find(wanted, static_cast<Property>(property)) == wanted.end()) return;
                       if constexpr (std::is_member_function_pointer_v<Slot>)
                         std::invoke(slot, receiver);
                       else
                         slot();
                     });
  }
  template <class Receiver, class Slot>
  void on(Property property, Receiver* receiver, Slot slot) {
    on({property}, receiver, std::move(slot));
  }

 private:
  Model& model_;
  int token_;
};

// The accounts of Dropbox, Google Drive and OneDrive, in that order: what a view
// bridges when it follows every sign-in.
std::array<SignInAccount*, 3> signInAccounts(Library& library);

}  // namespace pelvaro
