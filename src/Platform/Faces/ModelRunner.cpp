/*
 * Loads an ONNX network once and maps flat float vectors to flat float vectors through it. The
 * constructor leaves a non-empty network behind or throws. Each run then wraps the caller's input
 * as a matrix and, under the mutex, sets it and computes the named output.
 */
#include "Platform/Faces/ModelRunner.h"

#include <functional>
#include <numeric>

#include <opencv2/dnn.hpp>

namespace pelvaro {

struct ModelRunner::Network {
  cv::dnn::Net net;
};

ModelRunner::ModelRunner(const std::filesystem::path& modelFile, std::string inputName, std::string outputName)
    : network_(std::make_unique<Network>()), inputName_(std::move(inputName)), outputName_(std::move(outputName)) {
  try {
    network_->net = cv::dnn::readNetFromONNX(modelFile.string());
  } catch (const cv::Exception&) {
    throw ModelRunnerError("Das Modell konnte nicht geladen werden: " + modelFile.string());
  }
  if (network_->net.empty()) throw ModelRunnerError("Das Modell ist leer: " + modelFile.string());
  network_->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  network_->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

// Defined here, where Network is complete, because unique_ptr cannot delete an incomplete type.
ModelRunner::~ModelRunner() = default;

std::vector<float> ModelRunner::run(const std::vector<float>& input, const std::vector<int>& shape) const {
  // Starting from 1LL keeps the product out of int: shape {1, 3, 4, 4} needs 48 values. An empty
  // shape would also give 1, hence its own test.
  const long long count = std::accumulate(shape.begin(), shape.end(), 1LL, std::multiplies<>());
  if (shape.empty() || count != static_cast<long long>(input.size()))
    throw ModelRunnerError("Die Eingabe passt nicht zur angegebenen Form.");
  // The matrix borrows the input's memory without copying it, so `input` has to stay alive until
  // the forward pass is over.
  cv::Mat blob(static_cast<int>(shape.size()), shape.data(), CV_32F, const_cast<float*>(input.data()));
  std::lock_guard lock(mutex_);
  cv::Mat output;
  try {
    network_->net.setInput(blob, inputName_);
    output = network_->net.forward(outputName_);
  } catch (const cv::Exception& error) {
    throw ModelRunnerError(std::string("Das Modell konnte nicht ausgeführt werden: ") + error.what());
  }
  if (output.depth() != CV_32F) throw ModelRunnerError("Die Ausgabe des Modells besteht nicht aus Gleitkommazahlen.");
  // Rows of a non-continuous matrix have gaps between them; the clone is packed, so one pointer
  // range covers all values.
  if (!output.isContinuous()) output = output.clone();
  const float* values = output.ptr<float>();
  // total() counts elements, not channels, hence the factor. The copy is made while the lock is
  // held, as the matrix may share memory with the network.
  return std::vector<float>(values, values + output.total() * static_cast<std::size_t>(output.channels()));
}

}  // namespace pelvaro
