// The timeline grid widget on Qt's offscreen platform: the first paint of a
// timeline (handing the sections over, laying them out, creating the cells on
// screen and painting them) and one page scroll (moving the band, creating and
// dropping cells, painting). Every cell has a decoded 256 x 192 picture in the
// loader's memory, as after the first pass over the photos.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <memory>

#include "OffscreenApplication.h"
#include "Pelvaro/App/Timeline/TimelineGrid.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

class DroppingExecutor final : public MainExecutor {
 public:
  void post(std::function<void()>) override {}
};

std::vector<TimelineSection> timeline(std::size_t items) {
  std::vector<TimelineSection> sections;
  const Date first = dateFromMilliseconds(1'718'000'000'000);
  std::int64_t id = 1;
  for (std::size_t day = 0, total = 0; total < items; ++day) {
    TimelineSection section;
    section.day = first - std::chrono::days(day);
    const std::size_t count = std::min<std::size_t>(day * 37 % 60 + 1, items - total);
    for (std::size_t i = 0; i < count; ++i)
      section.items.emplace_back(id++, section.day, 4032, 3024, AnalysisState::thumbnailed, 0);
    total += count;
    sections.push_back(std::move(section));
  }
  return sections;
}

struct Fixture {
  explicit Fixture(std::size_t items) : sections(timeline(items)) {
    offscreenApplication();
    auto picture = std::make_shared<RgbaImage>(256, 192);
    for (std::size_t i = 0; i < picture->pixels.size(); ++i)
      if (i % 4 != 3) picture->pixels[i] = static_cast<std::uint8_t>(i % 251);
    // The pages a run visits.
    for (std::int64_t id = 1; id <= 20'000; ++id) loader.memory().insert(id, picture);
    grid = std::make_unique<TimelineGrid>(loader, selection);
    grid->resize(1200, 800);
    grid->show();
  }
  void paint() { grid->viewport()->render(&canvas); }

  std::vector<TimelineSection> sections;
  testing::TemporaryDirectory temp;
  DroppingExecutor executor;
  ThumbnailLoader loader{ThumbnailCache(temp / "Thumbnails"), executor, 1, 30'000};
  TimelineSelection selection;
  std::unique_ptr<TimelineGrid> grid;
  QImage canvas{1200, 800, QImage::Format_ARGB32_Premultiplied};
};

void BM_FirstPaint(benchmark::State& state) {
  Fixture fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = fixture.sections;
    fixture.grid->setSections(std::vector<TimelineSection>{}, false);
    state.ResumeTiming();
    fixture.grid->setSections(std::move(copy), false);
    fixture.paint();
  }
}
BENCHMARK(BM_FirstPaint)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_PageScroll(benchmark::State& state) {
  Fixture fixture(static_cast<std::size_t>(state.range(0)));
  fixture.grid->setSections(fixture.sections, false);
  QScrollBar* bar = fixture.grid->verticalScrollBar();
  const int end = static_cast<int>(fixture.grid->layout().itemRect(19'000).y);
  for (auto _ : state) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > end ? 0 : next);
    fixture.paint();
  }
}
BENCHMARK(BM_PageScroll)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelvaro
