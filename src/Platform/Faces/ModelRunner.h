#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelvaro {

// A model could not be loaded or run.
class ModelRunnerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs an ONNX model with one float input and one float output through OpenCV's
// DNN module. The model is read once, at creation; predictions are serialised, as
// a loaded network is not safe to run from several threads at once.
class ModelRunner {
 public:
  // Throws ModelRunnerError when the file cannot be read as an ONNX model.
  ModelRunner(const std::filesystem::path& modelFile, std::string inputName, std::string outputName);
  ~ModelRunner();
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;

  // Feeds `input`, laid out densely in row-major order with the given shape, and
  // returns the output's values in their linear order. Throws ModelRunnerError.
  std::vector<float> run(const std::vector<float>& input, const std::vector<int>& shape) const;

 private:
  struct Network;
  std::unique_ptr<Network> network_;
  std::string inputName_;
  std::string outputName_;
  mutable std::mutex mutex_;  // guards network_: one forward pass at a time
};

}  // namespace pelvaro
