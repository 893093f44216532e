#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace pelvaro {

// Turns SIGTERM and SIGINT into a call on the event loop, so that a session
// ending or a Ctrl+C in the terminal closes the windows and ends the model like
// a normal quit. One instance per process.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

 private:
  std::function<void()> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace pelvaro
