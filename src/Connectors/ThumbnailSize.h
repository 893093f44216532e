#pragma once

namespace pelvaro {

// The two thumbnail sizes: `grid` for the timeline (asked by the sync engine),
// `analysis` for face scanning and the viewer's quick image. A thumbnail fits a
// square of `pixelSize` pixels on a side, aspect ratio kept.
enum class ThumbnailSize { grid, analysis };

constexpr int pixelSize(ThumbnailSize size) { return size == ThumbnailSize::grid ? 256 : 1024; }

}  // namespace pelvaro
