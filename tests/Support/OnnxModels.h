#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Tiny ONNX models for the embedder tests, written in the protobuf wire format by
// hand so that the tests need no converter and ship no binary files.
namespace pelvaro::testing {

class ProtoMessage {
 public:
  ProtoMessage& number(int field, std::uint64_t value) {
    key(field, 0);
    varint(value);
    return *this;
  }
  ProtoMessage& text(int field, const std::string& value) {
    key(field, 2);
    varint(value.size());
    bytes_ += value;
    return *this;
  }
  ProtoMessage& message(int field, const ProtoMessage& value) { return text(field, value.bytes_); }
  const std::string& bytes() const { return bytes_; }

 private:
  void key(int field, int wireType) {
    varint(static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint64_t>(wireType));
  }
  void varint(std::uint64_t value) {
    do {
      std::uint8_t byte = value & 0x7f;
      value >>= 7;
      if (value) byte |= 0x80;
      bytes_.push_back(static_cast<char>(byte));
    } while (value);
  }

  std::string bytes_;
};

struct OnnxNode {
  std::string opType;
  std::vector<std::string> inputs;
  std::string output;
};

// A constant float tensor of the graph.
struct OnnxInitializer {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::vector<float> values;
};

// A float tensor description: name and fixed dimensions.
inline ProtoMessage onnxValue(const std::string& name, const std::vector<std::uint64_t>& dims) {
  ProtoMessage shape;
  for (std::uint64_t d : dims) shape.message(1, ProtoMessage().number(1, d));
  const ProtoMessage tensor = ProtoMessage().number(1, 1).message(2, shape);
  return ProtoMessage().text(1, name).message(2, ProtoMessage().message(1, tensor));
}

// Writes a model whose graph is the chain of `nodes`, reading "input" (1x3x112x112).
inline std::filesystem::path writeOnnxModel(const std::filesystem::path& file, const std::vector<OnnxNode>& nodes,
                                            const std::string& outputName, const std::vector<std::uint64_t>& outputDims,
                                            const std::vector<OnnxInitializer>& initializers = {}) {
  ProtoMessage graph;
  for (const OnnxNode& node : nodes) {
    ProtoMessage n;
    for (const std::string& input : node.inputs) n.text(1, input);
    n.text(2, node.output).text(3, node.output + "_node").text(4, node.opType);
    graph.message(1, n);
  }
  graph.text(2, "test");
  for (const OnnxInitializer& constant : initializers) {
    ProtoMessage tensor;
    for (std::uint64_t d : constant.dims) tensor.number(1, d);
    tensor.number(2, 1).text(8, constant.name);
    // Little-endian floats, as the machines the tests run on store them.
    tensor.text(
        9, std::string(reinterpret_cast<const char*>(constant.values.data()), constant.values.size() * sizeof(float)));
    graph.message(5, tensor);
  }
  graph.message(11, onnxValue("input", {1, 3, 112, 112}));
  graph.message(12, onnxValue(outputName, outputDims));
  const ProtoMessage model =
      ProtoMessage().number(1, 7).message(8, ProtoMessage().text(1, "").number(2, 13)).message(7, graph);
  std::ofstream(file, std::ios::binary) << model.bytes();
  return file;
}

// The whole input tensor as the output: 37,632 values in the tensor's own order.
inline std::filesystem::path writeFlattenModel(const std::filesystem::path& file) {
  return writeOnnxModel(file, {{"Flatten", {"input"}, "embedding"}}, "embedding", {1, 3 * 112 * 112});
}

// The mean of each colour plane: three values.
inline std::filesystem::path writeChannelMeanModel(const std::filesystem::path& file) {
  return writeOnnxModel(file, {{"GlobalAveragePool", {"input"}, "pooled"}, {"Flatten", {"pooled"}, "embedding"}},
                        "embedding", {1, 3});
}

// The colour-plane means times a fixed 3 x `dimension` matrix: vectors of the
// length a face embedder must give, from a model of a few kilobytes.
inline std::filesystem::path writeEmbeddingModel(const std::filesystem::path& file, std::uint64_t dimension = 512) {
  std::vector<float> weights(3 * dimension);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 7) - 3.0f;
  return writeOnnxModel(file,
                        {{"GlobalAveragePool", {"input"}, "pooled"},
                         {"Flatten", {"pooled"}, "flat"},
                         {"MatMul", {"flat", "weights"}, "embedding"}},
                        "embedding", {1, dimension}, {{"weights", {3, dimension}, std::move(weights)}});
}

}  // namespace pelvaro::testing
